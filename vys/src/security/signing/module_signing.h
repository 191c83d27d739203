// Making module signatures: RSA key pairs and base64 signatures with SHA-256 over a whole file, as
// the engine's check expects them. Used by the build's signing tool and by tests; the engine
// itself only verifies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace irvos::vys::signing {

struct KeyPair {
    std::string private_pem;  // PKCS#8, unencrypted
    std::string public_pem;   // SubjectPublicKeyInfo
};

// A new RSA key pair; nothing on failure.
std::optional<KeyPair> generate_key_pair(unsigned bits = 2048);

// Base64 text of the RSA signature with SHA-256 over `data`; empty on failure.
std::string sign(std::string_view private_pem, std::span<const uint8_t> data);

// The signature file of a module: its name up to and including the last dot, followed by "sig",
// in the same folder; nothing when the name has no dot.
std::optional<std::filesystem::path> signature_path_for(const std::filesystem::path& module);

std::optional<std::vector<uint8_t>> read_file(const std::filesystem::path& path);
// Writes the whole file with `mode` (before the umask), replacing what was there.
bool write_file(const std::filesystem::path& path, std::span<const uint8_t> bytes, unsigned mode = 0644);
bool write_file(const std::filesystem::path& path, std::string_view text, unsigned mode = 0644);

}  // namespace irvos::vys::signing

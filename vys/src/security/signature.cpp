// Checking a platform module's detached signature with libcrypto's digest-verify interface.
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "vys/src/engine_log/engine_log.h"
#include "vys/src/security/module_signature.h"
#include "vys/src/security/release_key.h"
#include "vys/src/security/signature.h"

namespace irvos::vys {
namespace {

constexpr const char* kVerifyBinary = "vy_security_verify_binary";
constexpr const char* kIntegrityCheck = "vy_security_binary_integrity_check";
constexpr const char* kSignatureProcess = "process_openssl_signature_process";
constexpr const char* kKeyName = "RELEASE_PUBLICKEY";
// Bytes per read of the module. The digest runs across the pieces, so this size has no influence
// on the result.
constexpr size_t kPieceSize = 2048;
// Base64 text longer than this decodes to more than kMaxSignatureSize bytes.
constexpr long kMaxSignatureText = kMaxSignatureSize / 3 * 4;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// The signature file's whole text; empty after a logged failure.
std::vector<char> read_signature_file(const vys_custom_log_t& log, const char* signature_path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(signature_path, "rb"));
    if (!file) {
        VYS_LOG_IN(log, VYS_LOG_LEVEL_WARNING, kVerifyBinary, "fopen for sig file failed : %s", signature_path);
        return {};
    }
    if (std::fseek(file.get(), 0, SEEK_END) != 0) {
        VYS_LOG_IN(log, VYS_LOG_LEVEL_WARNING, kVerifyBinary, "fseek for sig file failed : %s", signature_path);
        return {};
    }
    const long size = std::ftell(file.get());
    // An empty file is refused here too: callers take an empty vector as a failure that has
    // already been logged.
    if (size <= 0) {
        VYS_LOG_IN(log, VYS_LOG_LEVEL_WARNING, kVerifyBinary, "ftell for sig file failed : %s", signature_path);
        return {};
    }
    // A text too long to decode into an accepted signature fails the set-up anyway; it is not
    // read into memory first.
    std::vector<char> text(static_cast<size_t>(std::min(size, kMaxSignatureText + 4)));
    // Measuring left the position at the end, where fread would find nothing.
    std::rewind(file.get());
    // A short read is a failure, so a file that shrank since it was measured is not decoded from a
    // partly filled buffer.
    if (std::fread(text.data(), 1, text.size(), file.get()) != text.size()) {
        VYS_LOG_IN(log, VYS_LOG_LEVEL_WARNING, kVerifyBinary, "fread for sig file failed : %s", signature_path);
        return {};
    }
    return text;
}

// Feeds every byte of the descriptor, from its start, to the verification. False on a read
// failure or a failed update (logged).
bool digest_module(const vys_custom_log_t& log, EVP_MD_CTX* context, int module_fd) {
    std::array<uint8_t, kPieceSize> piece;
    off_t offset = 0;
    for (;;) {
        // pread takes its own offset, so the descriptor's position neither matters nor moves.
        const ssize_t count = pread(module_fd, piece.data(), piece.size(), offset);
        // An interrupted read delivered nothing; it is repeated at the same offset.
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return false;
        if (count == 0) return true;
        if (EVP_DigestVerifyUpdate(context, piece.data(), static_cast<size_t>(count)) != 1) {
            VYS_LOG_IN(log, VYS_LOG_LEVEL_WARNING, kSignatureProcess, "EVP_DigestVerifyUpdate Failed Key: %s", kKeyName);
            return false;
        }
        offset += count;
    }
}

// Steps after the signature file was read: set-up, key, digest and the final verification.
bool check(const vys_custom_log_t& log, int module_fd, const std::vector<char>& text, std::string_view key_pem) {
    // The BIO reads the caller's key text in place, without a copy, so `key_pem` must stay valid
    // until the key has been parsed.
    std::unique_ptr<BIO, BioFree> key_stream(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())));
    std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    std::array<uint8_t, kMaxSignatureSize> signature{};
    // Text cut off at 2004 characters stands for 1503 bytes, or 1501 with two "=", still more than
    // the 1500 of `signature`; the decoder returns 0 and the shortened text is never verified.
    const size_t signature_size = key_stream && context ? base64_decode({text.data(), text.size()}, signature) : 0;
    if (signature_size == 0) {
        VYS_LOG_IN(log, VYS_LOG_LEVEL_WARNING, kIntegrityCheck, "Initializing Openssl failed");
        return false;
    }
    // Negative when verify could not open the library. It is tested only after the decoding, so an
    // undecodable signature is reported first; this return adds no line of its own and leaves that
    // to verify.
    if (module_fd < 0) return false;
    std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_bio_PUBKEY(key_stream.get(), nullptr, nullptr, nullptr));
    if (!key) return false;
    // The digest has to be the one that signing::sign uses, SHA-256, or no signature would match.
    const int initialised = EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get());
    key.reset();  // the context holds its own reference
    if (initialised != 1) {
        VYS_LOG_IN(log, VYS_LOG_LEVEL_WARNING, kSignatureProcess, "EVP_DigestVerifyInit Failed Key: %s", kKeyName);
        return false;
    }
    if (!digest_module(log, context.get(), module_fd)) return false;
    // Only 1 means a match: a mismatch gives 0 and other errors may give a negative value, which a
    // plain truth test would accept. The decoded size is passed, not the size of the zero-filled
    // array.
    if (EVP_DigestVerifyFinal(context.get(), signature.data(), signature_size) != 1) {
        VYS_LOG_IN(log, VYS_LOG_LEVEL_WARNING, kSignatureProcess, "EVP_DigestVerifyFinal Failed Key: %s", kKeyName);
        return false;
    }
    return true;
}

// Common path of both entry points. A descriptor of 0 or more is used as it is and `library_path`
// is ignored; a negative one means that the module is opened by name here.
int verify(const vys_custom_log_t& log, int module_fd, const char* library_path, const char* signature_path,
           std::string_view key_pem) {
    // Read before the module is opened, so an unreadable signature file ends the check with its
    // own line and without the "Integrity Check" line.
    const std::vector<char> text = read_signature_file(log, signature_path);
    if (text.empty()) return -1;
    int opened_here = -1;
    if (module_fd < 0) module_fd = opened_here = open(library_path, O_RDONLY | O_CLOEXEC);
    const bool verified = check(log, module_fd, text, key_pem);
    // Closes only what was opened above; a descriptor passed in stays open and remains the
    // caller's.
    if (opened_here >= 0) close(opened_here);
    // What failed is reported above; libcrypto's own queue of reasons is not kept for others.
    ERR_clear_error();
    if (!verified) {
        VYS_LOG_IN(log, VYS_LOG_LEVEL_WARNING, kVerifyBinary, "Integrity Check for sig file failed : %s",
                   signature_path);
        return -1;
    }
    return 0;
}

}  // namespace

int verify_module_signature(const vys_custom_log_t& log, int module_fd, const char* signature_path,
                            std::string_view public_key_pem) {
    // A negative descriptor must stop here: verify would take it as a request to open
    // `library_path`, which is null on this route.
    if (module_fd < 0 || signature_path == nullptr) {
        VYS_LOG_IN(log, VYS_LOG_LEVEL_WARNING, kVerifyBinary, "parameter error");
        return -1;
    }
    return verify(log, module_fd, nullptr, signature_path, public_key_pem);
}

}  // namespace irvos::vys

extern "C" int vy_security_verify_binary(vys_custom_log_t log, const char* library_path, const char* signature_path) {
    if (library_path == nullptr || signature_path == nullptr) {
        VYS_LOG_IN(log, VYS_LOG_LEVEL_WARNING, irvos::vys::kVerifyBinary, "parameter error");
        return -1;
    }
    return irvos::vys::verify(log, -1, library_path, signature_path, RELEASE_PUBLICKEY);
}

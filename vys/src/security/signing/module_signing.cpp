// Key pairs and signatures with libcrypto.
#include "vys/src/security/signing/module_signing.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>

namespace irvos::vys::signing {
namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

// BIO_get_mem_data hands out a pointer into the BIO's own buffer, without a terminating zero. The
// text is therefore copied by its size and outlives the BIO.
std::string text_of(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

}  // namespace

std::optional<KeyPair> generate_key_pair(unsigned bits) {
    std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_RSA_gen(bits));
    Bio private_bio(BIO_new(BIO_s_mem()));
    Bio public_bio(BIO_new(BIO_s_mem()));
    // The null cipher and password arguments write the private key unencrypted.
    if (!key || !private_bio || !public_bio ||
        PEM_write_bio_PrivateKey(private_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        PEM_write_bio_PUBKEY(public_bio.get(), key.get()) != 1) {
        return std::nullopt;
    }
    return KeyPair{text_of(private_bio.get()), text_of(public_bio.get())};
}

std::string sign(std::string_view private_pem, std::span<const uint8_t> data) {
    Bio bio(BIO_new_mem_buf(private_pem.data(), static_cast<int>(private_pem.size())));
    if (!bio) return {};
    std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    size_t size = 0;
    // The call with a null buffer only asks for the largest signature size, 256 bytes for a
    // 2048-bit key; the second call signs and sets `size` to the length used.
    if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &size, data.data(), data.size()) != 1) {
        return {};
    }
    std::vector<uint8_t> signature(size);
    if (EVP_DigestSign(context.get(), signature.data(), &size, data.data(), data.size()) != 1) return {};
    // Four characters for each started group of three bytes, plus the zero that EVP_EncodeBlock
    // appends: 256 bytes need 4 * 86 + 1 = 345.
    std::string text(4 * ((size + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), signature.data(),
                                       static_cast<int>(size));
    if (length < 0) return {};
    // Drops that zero. Left in, it would make the length no multiple of 4 and base64_decode would
    // refuse the text.
    text.resize(static_cast<size_t>(length));
    return text;
}

std::optional<std::filesystem::path> signature_path_for(const std::filesystem::path& module) {
    const std::string name = module.filename().string();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    // "libplatmod_t.so" becomes "libplatmod_t.sig"; with several dots only the last part is
    // replaced, so "a.so.1" becomes "a.so.sig".
    return module.parent_path() / (name.substr(0, dot + 1) + "sig");
}

std::optional<std::vector<uint8_t>> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return bytes;
}

bool write_file(const std::filesystem::path& path, std::span<const uint8_t> bytes, unsigned mode) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    // open applies `mode` only to a new file, and through the umask. fchmod sets it exactly, so an
    // existing file that is to hold a private key is narrowed to 0600 before the first byte goes
    // in.
    bool written = fchmod(fd, mode) == 0;
    size_t done = 0;
    // write may accept fewer bytes than offered, so the loop goes on from `done`; a count of 0
    // ends it as a failure instead of repeating forever.
    while (written && done < bytes.size()) {
        const ssize_t count = write(fd, bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR) continue;
        written = count > 0;
        if (written) done += static_cast<size_t>(count);
    }
    // close comes first in the expression so that it also runs after a failed write; its own error
    // counts, since a delayed write error can surface there.
    return close(fd) == 0 && written;
}

bool write_file(const std::filesystem::path& path, std::string_view text, unsigned mode) {
    return write_file(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), mode);
}

}  // namespace irvos::vys::signing

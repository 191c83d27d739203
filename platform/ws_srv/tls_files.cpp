/*
 * Provides a private key and a matching certificate as PEM files, creating what is missing. The
 * key is settled first, by reading or generating it, because the certificate is made from it and
 * signed with it. An existing certificate is then checked against an existing key, or a new
 * self-signed one is written. Helpers report failure as a null pointer or a non-empty error
 * string, which ends the work with a message in the status.
 */
#include "platform/ws_srv/tls_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace irvos::ws_srv {
namespace {

namespace fs = std::filesystem;

// unique_ptr does not call its deleter for a null pointer, so fclose here never receives one.
struct PkeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct X509Free { void operator()(X509* c) const { X509_free(c); } };
struct FileClose { void operator()(FILE* f) const { std::fclose(f); } };
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;
using File = std::unique_ptr<FILE, FileClose>;

constexpr long kCertificateDays = 3650;

// Null stands both for a file that cannot be opened and for content that does not parse; the
// caller reports the two alike.
Pkey read_key(const fs::path& path) {
    File f(std::fopen(path.c_str(), "re"));
    if (!f) return nullptr;
    return Pkey(PEM_read_PrivateKey(f.get(), nullptr, nullptr, nullptr));
}

Cert read_certificate(const fs::path& path) {
    File f(std::fopen(path.c_str(), "re"));
    if (!f) return nullptr;
    return Cert(PEM_read_X509(f.get(), nullptr, nullptr, nullptr));
}

Pkey generate_key() { return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")); }

bool add_extension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is passed as issuer and as subject because it signs itself.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr) return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    // X509_add_ext stores a copy, so this one is freed whether or not the call succeeded.
    X509_EXTENSION_free(ext);
    return ok;
}

Cert make_certificate(EVP_PKEY* key) {
    Cert cert(X509_new());
    if (!cert) return nullptr;
    unsigned char serial[16];
    FILE* random = std::fopen("/dev/urandom", "re");
    const bool have_serial = random != nullptr && std::fread(serial, 1, sizeof serial, random) == sizeof serial;
    if (random != nullptr) std::fclose(random);
    if (!have_serial) return nullptr;
    // With the top bit clear, the number fits in 16 bytes of DER; a first byte of 9A becomes 1A,
    // where 9A would need a zero byte in front.
    serial[0] &= 0x7f;  // a positive serial number
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    // Writes into the serial number object the certificate already owns, so there is no result to
    // free.
    const bool serial_set = bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr;
    BN_free(bn);
    X509_NAME* name = X509_get_subject_name(cert.get());
    // The chain stops at the first failure, and its order matters: the subject is filled before it
    // is copied as issuer, and signing comes last because the signature covers everything before
    // it. Version 2 is the encoding of X.509 v3, which extensions require. The start lies 60
    // seconds back to allow for small clock differences, and the end is 3650 * 24 * 3600 =
    // 315360000 seconds ahead.
    const bool ok = serial_set && X509_set_version(cert.get(), 2) == 1 &&
                    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60) != nullptr &&
                    X509_gmtime_adj(X509_getm_notAfter(cert.get()), kCertificateDays * 24 * 3600) != nullptr &&
                    X509_set_pubkey(cert.get(), key) == 1 &&
                    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0) == 1 &&
                    X509_set_issuer_name(cert.get(), name) == 1 &&
                    add_extension(cert.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1") &&
                    add_extension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") &&
                    add_extension(cert.get(), NID_ext_key_usage, "serverAuth") &&
                    X509_sign(cert.get(), key, EVP_sha256()) > 0;
    return ok ? std::move(cert) : nullptr;
}

// Writes through a private temporary file in the same folder and renames it into place, so
// that a reader never sees half a file and an interrupted write leaves the old one.
template <typename Write>
std::string write_file(const fs::path& path, mode_t mode, Write write) {
    std::string temp = path.string() + ".XXXXXX";
    // mkstemp fills in the X characters in place, so it needs a modifiable string.
    const int fd = mkstemp(temp.data());
    if (fd < 0) return path.string() + ": cannot be written: " + std::strerror(errno);
    // From here the FILE owns the descriptor; only when fdopen fails must it be closed by hand.
    File f(fdopen(fd, "w"));
    if (!f) {
        // Saved first, since close and unlink may change errno.
        const int e = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return path.string() + ": cannot be written: " + std::strerror(e);
    }
    // The mode is set before any content is written. fflush hands the buffered bytes to the kernel
    // and fsync then pushes them to disk, so the rename does not expose a name whose data is still
    // unwritten.
    bool ok = fchmod(fd, mode) == 0 && write(f.get()) && std::fflush(f.get()) == 0 && fsync(fd) == 0;
    const int e = errno;
    f.reset();
    if (ok && std::rename(temp.c_str(), path.c_str()) == 0) return {};
    ::unlink(temp.c_str());
    return path.string() + ": cannot be written" + (e != 0 ? std::string(": ") + std::strerror(e) : "");
}

std::string write_key(const fs::path& path, EVP_PKEY* key) {
    // No cipher is given, so the PEM carries no passphrase and mode 0600 is what limits reading to
    // the owner.
    return write_file(path, 0600, [key](FILE* f) {
        return PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    });
}

std::string write_certificate(const fs::path& path, X509* cert) {
    return write_file(path, 0644, [cert](FILE* f) { return PEM_write_X509(f, cert) == 1; });
}

}  // namespace

// The ok flag is set on just two paths: an existing pair that matches, and a new certificate
// written in full. If the certificate step fails after a new key was written, key_generated is
// still true and the key stays on disk.
TlsFilesStatus ensure_tls_files(const fs::path& certificate, const fs::path& key) {
    TlsFilesStatus status;
    std::error_code ec;
    const bool key_present = fs::exists(key, ec);
    Pkey pkey;
    if (key_present) {
        pkey = read_key(key);
        // A key file that is present but does not parse is left as it is, not replaced.
        if (!pkey) {
            status.error = key.string() + ": not a readable private key in PEM format";
            return status;
        }
    } else {
        // The result in ec is not examined; if the folder is still missing, write_key fails and
        // reports it.
        fs::create_directories(key.parent_path(), ec);
        pkey = generate_key();
        if (!pkey) {
            status.error = key.string() + ": a new private key could not be generated";
            return status;
        }
        if (auto e = write_key(key, pkey.get()); !e.empty()) {
            status.error = e;
            return status;
        }
        status.key_generated = true;
    }

    // A key made just now has no certificate yet; an old certificate beside it belonged to a
    // key that is gone, so it is replaced.
    if (!status.key_generated && fs::exists(certificate, ec)) {
        Cert cert = read_certificate(certificate);
        if (!cert) {
            status.error = certificate.string() + ": not a readable certificate in PEM format";
            return status;
        }
        // Compares the certificate's public key with the private key. On a mismatch both files
        // stay untouched.
        if (X509_check_private_key(cert.get(), pkey.get()) != 1) {
            status.error = certificate.string() + ": does not belong to the private key " + key.string();
            return status;
        }
        status.ok = true;
        return status;
    }
    // Reached with a new key, or with an existing key that has no certificate beside it; the key
    // file is not rewritten in the second case.
    fs::create_directories(certificate.parent_path(), ec);
    Cert cert = make_certificate(pkey.get());
    if (!cert) {
        status.error = certificate.string() + ": a self-signed certificate could not be made";
        return status;
    }
    if (auto e = write_certificate(certificate, cert.get()); !e.empty()) {
        status.error = e;
        return status;
    }
    status.certificate_generated = true;
    status.ok = true;
    return status;
}

}  // namespace irvos::ws_srv

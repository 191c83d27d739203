#include "platform/ws_srv/tls_files.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <sys/stat.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

namespace irvos::ws_srv {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class TlsFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/irvos-tls-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        cert_ = dir_ / "ssl" / "cert.pem";
        key_ = dir_ / "ssl" / "key.pem";
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_, cert_, key_;
};

bool certificate_matches_key(const fs::path& cert_path, const fs::path& key_path) {
    FILE* cf = std::fopen(cert_path.c_str(), "r");
    FILE* kf = std::fopen(key_path.c_str(), "r");
    if (cf == nullptr || kf == nullptr) return false;
    X509* cert = PEM_read_X509(cf, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_PrivateKey(kf, nullptr, nullptr, nullptr);
    std::fclose(cf);
    std::fclose(kf);
    const bool ok = cert != nullptr && key != nullptr && X509_check_private_key(cert, key) == 1 &&
                    X509_check_host(cert, "localhost", 0, 0, nullptr) == 1 &&
                    X509_check_ip_asc(cert, "127.0.0.1", 0) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}

TEST_F(TlsFilesTest, MissingKeyIsGeneratedPrivateWithCertificateForLocalhost) {
    const auto status = ensure_tls_files(cert_, key_);
    ASSERT_TRUE(status.ok) << status.error;
    EXPECT_TRUE(status.key_generated);
    EXPECT_TRUE(status.certificate_generated);
    struct stat st {};
    ASSERT_EQ(stat(key_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(certificate_matches_key(cert_, key_));
    // Nothing but the two files is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(cert_.parent_path()), fs::directory_iterator{}), 2);
}

TEST_F(TlsFilesTest, PresentFilesAreReusedUnchanged) {
    ASSERT_TRUE(ensure_tls_files(cert_, key_).ok);
    const auto key_bytes = read_all(key_);
    const auto cert_bytes = read_all(cert_);
    const auto again = ensure_tls_files(cert_, key_);
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_FALSE(again.key_generated);
    EXPECT_FALSE(again.certificate_generated);
    EXPECT_EQ(read_all(key_), key_bytes);
    EXPECT_EQ(read_all(cert_), cert_bytes);
}

TEST_F(TlsFilesTest, MissingCertificateIsMadeForThePresentKey) {
    ASSERT_TRUE(ensure_tls_files(cert_, key_).ok);
    const auto key_bytes = read_all(key_);
    fs::remove(cert_);
    const auto status = ensure_tls_files(cert_, key_);
    ASSERT_TRUE(status.ok) << status.error;
    EXPECT_FALSE(status.key_generated);
    EXPECT_TRUE(status.certificate_generated);
    EXPECT_EQ(read_all(key_), key_bytes);
    EXPECT_TRUE(certificate_matches_key(cert_, key_));
}

TEST_F(TlsFilesTest, BadFilesAreNamedAndLeftAlone) {
    const struct {
        const char* what;
        bool bad_key;  // else: a certificate of another key
        const char* message;
    } cases[] = {
        {"key file that is no key", true, "not a readable private key"},
        {"certificate of another key", false, "does not belong to the private key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_ / "ssl");
        fs::path broken;
        if (c.bad_key) {
            fs::create_directories(key_.parent_path());
            std::ofstream(key_) << "-----BEGIN PRIVATE KEY-----\nnot base64 at all\n-----END PRIVATE KEY-----\n";
            broken = key_;
        } else {
            const fs::path other_key = dir_ / "other.pem";
            ASSERT_TRUE(ensure_tls_files(cert_, other_key).ok);
            fs::remove(key_);
            fs::remove(other_key);
            ASSERT_TRUE(ensure_tls_files(dir_ / "mine.pem", key_).ok);  // a key of its own
            broken = cert_;
        }
        const auto before = read_all(broken);
        const auto status = ensure_tls_files(cert_, key_);
        EXPECT_FALSE(status.ok);
        EXPECT_NE(status.error.find(broken.string()), std::string::npos) << status.error;
        EXPECT_NE(status.error.find(c.message), std::string::npos) << status.error;
        EXPECT_EQ(read_all(broken), before);
    }
}

}  // namespace
}  // namespace irvos::ws_srv

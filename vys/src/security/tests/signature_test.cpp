// The platform-module signature check against the release key built into this build (the
// build's test key), with modules signed by the build's signing key and by a stranger's key.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "vys/src/engine_log/tests/recording_log.h"
#include "vys/src/security/module_signature.h"
#include "vys/src/security/release_key.h"
#include "vys/src/security/signature.h"
#include "vys/src/security/signing/module_signing.h"

namespace irvos::vys {
namespace {

namespace fs = std::filesystem;
using testing::line;
using testing::RecordingLog;

// The source file name that expected log lines carry; it has to follow if the checked code moves
// to another file.
constexpr const char* kFile = "signature.cpp";

// Empty when the key file cannot be read, which SetUp turns into a failed assertion.
std::string release_signing_key() {
    const auto key = signing::read_file(SIGNING_KEY);
    return key ? std::string(key->begin(), key->end()) : std::string();
}

// Repeatable content that depends on the position: 3, 10, 17 and so on, wrapping at 256, so index
// 36 gives 255 and index 37 gives 6.
std::vector<uint8_t> bytes_of(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

class SignatureCheck : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "irvos-signature-XXXXXX").string();
        // mkdtemp replaces the X's in place, hence the writable string, and creates a folder of
        // its own for each test.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        key_ = release_signing_key();
        ASSERT_FALSE(key_.empty()) << SIGNING_KEY;
    }
    void TearDown() override {
        // The error_code overload keeps a failed clean-up from throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    std::string module_path() const { return (folder_ / "libplatmod_t.so").string(); }
    std::string signature_path() const { return (folder_ / "libplatmod_t.sig").string(); }

    // A module of these bytes with a signature made by `key` over `signed_bytes`.
    void write_module(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& signed_bytes,
                      const std::string& key) {
        // A failed ASSERT leaves only this helper, not the calling test, which goes on with the
        // failure recorded.
        ASSERT_TRUE(signing::write_file(module_path(), bytes));
        const std::string signature = signing::sign(key, signed_bytes);
        ASSERT_FALSE(signature.empty());
        ASSERT_TRUE(signing::write_file(signature_path(), signature));
    }
    void write_signature_text(const std::string& text) { ASSERT_TRUE(signing::write_file(signature_path(), text)); }

    int verify() { return vy_security_verify_binary(log_.log(), module_path().c_str(), signature_path().c_str()); }

    // The closing line that verify logs once the signature text was read and the check then
    // failed.
    std::string failed_line() const {
        return line(kFile, "warning", "Integrity Check for sig file failed : " + signature_path(),
                    "vy_security_verify_binary");
    }
    static std::string openssl_line(const char* step) {
        return line(kFile, "warning", std::string(step).append(" Failed Key: RELEASE_PUBLICKEY"),
                    "process_openssl_signature_process");
    }

    fs::path folder_;
    std::string key_;
    RecordingLog log_;
};

TEST_F(SignatureCheck, AModuleSignedWithTheReleaseKeyVerifiesWhateverItsSize) {
    // Empty, one piece exactly, a piece and a byte, several pieces.
    for (const size_t size : {size_t{0}, size_t{2048}, size_t{2049}, size_t{70001}}) {
        SCOPED_TRACE(size);
        // The largest size, 70001, makes 34 full pieces of 2048 bytes and a last one of 369.
        write_module(bytes_of(size), bytes_of(size), key_);
        EXPECT_EQ(verify(), 0) << log_.all();
    }
    // Success logs nothing, for any of the four sizes.
    EXPECT_EQ(log_.size(), 0u) << log_.all();
}

TEST_F(SignatureCheck, AModuleChangedAfterSigningFails) {
    std::vector<uint8_t> changed = bytes_of(5000);
    // One flipped bit in the third piece (bytes 4096 to 4999), so a check that digested only the
    // first pieces would miss it.
    changed[4321] ^= 0x01;
    write_module(changed, bytes_of(5000), key_);
    EXPECT_EQ(verify(), -1);
    EXPECT_TRUE(log_.has(openssl_line("EVP_DigestVerifyFinal"))) << log_.all();
    EXPECT_TRUE(log_.has(failed_line())) << log_.all();
    EXPECT_EQ(log_.size(), 2u) << log_.all();
}

TEST_F(SignatureCheck, AModuleSignedWithAnotherKeyFails) {
    // The stranger's signature is well formed: it decodes and passes the set-up, and only the
    // final comparison can reject it.
    const auto stranger = signing::generate_key_pair();
    ASSERT_TRUE(stranger);
    write_module(bytes_of(3000), bytes_of(3000), stranger->private_pem);
    EXPECT_EQ(verify(), -1);
    EXPECT_TRUE(log_.has(openssl_line("EVP_DigestVerifyFinal"))) << log_.all();
    EXPECT_TRUE(log_.has(failed_line())) << log_.all();
}

TEST_F(SignatureCheck, SignatureFilesThatCannotBeReadOrDecodedFailWithTheirLine) {
    const std::string sig = signature_path();
    // Signs the same 100 bytes that each case writes as the module, so in the line-feed case the
    // extra character is the only thing wrong.
    const std::string good = signing::sign(key_, bytes_of(100));
    const std::string setup_line =
        line(kFile, "warning", "Initializing Openssl failed", "vy_security_binary_integrity_check");
    struct Case {
        const char* name;
        bool write;  // false: no signature file at all
        std::string text;
        std::string expected;
        // False where the signature file could not be read, because verify then returns before its
        // closing line; true once there was text to check.
        bool then_integrity_line;
    };
    // 2004 characters are one group more than the 2000 that give 1500 bytes. The text of 100000 is
    // cut to 2004 while reading and must fail with the same line.
    const Case cases[] = {
        {"missing", false, "", line(kFile, "warning", "fopen for sig file failed : " + sig, "vy_security_verify_binary"),
         false},
        {"empty", true, "", line(kFile, "warning", "ftell for sig file failed : " + sig, "vy_security_verify_binary"),
         false},
        {"ends with a line feed", true, good + "\n", setup_line, true},
        {"decodes to more than 1500 bytes", true, std::string(2004, 'A'), setup_line, true},
        {"much larger still", true, std::string(100000, 'A'), setup_line, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a line left by an earlier case could satisfy the expectations of the next.
        log_.clear();
        std::error_code ignored;
        fs::remove(sig, ignored);
        ASSERT_TRUE(signing::write_file(module_path(), bytes_of(100)));
        if (c.write) write_signature_text(c.text);
        EXPECT_EQ(verify(), -1);
        EXPECT_TRUE(log_.has(c.expected)) << log_.all();
        // Compared for equality, so an unexpected closing line fails the case just as a missing
        // one does.
        EXPECT_EQ(log_.has(failed_line()), c.then_integrity_line) << log_.all();
    }
}

TEST_F(SignatureCheck, AMissingModuleOrPathFails) {
    // Only the signature file exists. It decodes, the module cannot be opened, and the check stops
    // at the negative descriptor, which leaves the closing line as the only one.
    write_signature_text(signing::sign(key_, bytes_of(10)));
    EXPECT_EQ(verify(), -1);  // no module file
    EXPECT_TRUE(log_.has(failed_line())) << log_.all();
    EXPECT_EQ(log_.size(), 1u) << log_.all();

    log_.clear();
    // Null paths are turned away before a file is touched, each with one "parameter error" line.
    EXPECT_EQ(vy_security_verify_binary(log_.log(), nullptr, signature_path().c_str()), -1);
    EXPECT_EQ(vy_security_verify_binary(log_.log(), module_path().c_str(), nullptr), -1);
    EXPECT_EQ(log_.count(line(kFile, "warning", "parameter error", "vy_security_verify_binary")), 2u) << log_.all();
}

// Module and signature belong together, so only the key text is at fault. It holds no PEM block,
// parsing gives no key, and the check ends without a line from the libcrypto steps.
TEST_F(SignatureCheck, AKeyThatIsNoPublicKeyFailsWithoutVerifying) {
    write_module(bytes_of(10), bytes_of(10), key_);
    const int fd = open(module_path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(verify_module_signature(log_.log(), fd, signature_path().c_str(), "not a key"), -1);
    EXPECT_EQ(log_.size(), 1u) << log_.all();
    EXPECT_TRUE(log_.has(failed_line())) << log_.all();
    close(fd);
}

TEST_F(SignatureCheck, AnOpenModuleIsReadFromItsStartAndNotThroughItsName) {
    write_module(bytes_of(9000), bytes_of(9000), key_);
    const int fd = open(module_path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Moves the position away from the start: a digest taken from the current position would miss
    // the first 1234 bytes and fail.
    ASSERT_EQ(lseek(fd, 1234, SEEK_SET), 1234);
    // Another file under the module's name does not change what the open descriptor holds.
    ASSERT_TRUE(signing::write_file(folder_ / "other", bytes_of(5)));
    // The rename gives the name to a new file while the descriptor keeps the old one alive.
    // Writing to module_path() directly would truncate the very file that `fd` has open.
    fs::rename(folder_ / "other", module_path());
    EXPECT_EQ(verify_module_signature(log_.log(), fd, signature_path().c_str(), RELEASE_PUBLICKEY), 0) << log_.all();
    EXPECT_EQ(verify(), -1);  // by name, the new file is checked
    close(fd);
}

}  // namespace
}  // namespace irvos::vys

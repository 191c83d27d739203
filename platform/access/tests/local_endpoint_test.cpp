#include "platform/access/local_endpoint.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

class LocalEndpointTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/irvos-access-XXXXXX";
        dir_ = mkdtemp(pattern);
        file_ = dir_ / "endpoint";
        std::ofstream(file_) << "x";
        std::filesystem::permissions(file_, std::filesystem::perms::all);
    }
    void TearDown() override {
        unsetenv("IRVOS_ENDPOINT_GROUP");
        std::filesystem::remove_all(dir_);
    }
    struct stat info() const {
        struct stat st {};
        EXPECT_EQ(::stat(file_.c_str(), &st), 0);
        return st;
    }
    std::filesystem::path dir_;
    std::filesystem::path file_;
};

TEST_F(LocalEndpointTest, ExistingGroupGivesMode0660AndThatGroup) {
    const struct group* own = getgrgid(getegid());
    ASSERT_NE(own, nullptr);
    setenv("IRVOS_ENDPOINT_GROUP", own->gr_name, 1);
    EXPECT_EQ(irvos::access::restrict_local_endpoint(file_), irvos::access::EndpointAccess::kRestricted);
    EXPECT_EQ(info().st_mode & 07777, 0660u);
    EXPECT_EQ(info().st_gid, getegid());
}

TEST_F(LocalEndpointTest, MissingGroupKeepsTheGroupAndWarnsOnce) {
    setenv("IRVOS_ENDPOINT_GROUP", "no-such-group-irvos", 1);
    std::string warning;
    EXPECT_EQ(irvos::access::restrict_local_endpoint(file_, &warning),
              irvos::access::EndpointAccess::kGroupMissing);
    EXPECT_EQ(info().st_mode & 07777, 0660u);
    EXPECT_NE(warning.find("no-such-group-irvos"), std::string::npos);
}

TEST_F(LocalEndpointTest, MissingFileFails) {
    std::string warning;
    EXPECT_EQ(irvos::access::restrict_local_endpoint((dir_ / "absent").string(), &warning),
              irvos::access::EndpointAccess::kFailed);
    EXPECT_FALSE(warning.empty());
}

}  // namespace

/*
 * Runs the endpoint functions against real files, links, FIFOs, folders and Unix sockets in a
 * temporary folder made for each test. The group to be given is chosen through
 * IRVOS_ENDPOINT_GROUP, which a test sets before the call and TearDown clears. The tests then read
 * mode, group and sometimes owner back from the file system and compare the result and the warning
 * text. Refusals are checked by comparing the file before and after the call. Where a chown has to
 * fail, or has to be unnecessary, the call runs inside a WithoutChown scope.
 */
#include "platform/access/local_endpoint.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include "platform/access/tests/without_chown.h"

namespace {

// Gives each test its own folder holding one regular file, `file_`, plus a list of sockets to
// close at the end. Whatever a test creates under `dir_` is removed with the folder.
class LocalEndpointTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/irvos-access-XXXXXX";
        dir_ = mkdtemp(pattern);
        file_ = dir_ / "endpoint";
        std::ofstream(file_) << "x";
        // Starts at 0777, so a 0660 seen later must come from the call under test, and a 0777 seen
        // later shows that the file was left alone.
        std::filesystem::permissions(file_, std::filesystem::perms::all);
    }
    void TearDown() override {
        // The environment belongs to the process, so a group left here would carry over into the
        // next test run in it.
        unsetenv("IRVOS_ENDPOINT_GROUP");
        // Closing a bound Unix socket leaves its file behind; remove_all below takes that away.
        for (const int fd : sockets_) {
            close(fd);
        }
        std::filesystem::remove_all(dir_);
    }
    // A Unix socket bound (plainly, with the umask's mode) at `path`, then given `mode`.
    void bind_socket(const std::filesystem::path& path, mode_t mode) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A failed ASSERT in this helper returns from the helper only: the failure is recorded,
        // but the calling test goes on.
        ASSERT_GE(fd, 0);
        // Stored before the bind, so that TearDown closes the descriptor even when a later ASSERT
        // leaves early.
        sockets_.push_back(fd);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // copy adds no terminating NUL. The zeroed `address` supplies it, and the limit of one
        // less than the array size keeps the last byte zero.
        path.string().copy(address.sun_path, sizeof address.sun_path - 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }
    struct stat info() const {
        struct stat st {};
        // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
        // On failure the caller gets a zeroed struct.
        EXPECT_EQ(::stat(file_.c_str(), &st), 0);
        return st;
    }
    std::filesystem::path dir_;
    std::filesystem::path file_;
    std::vector<int> sockets_;
};

TEST_F(LocalEndpointTest, ExistingGroupGivesMode0660AndThatGroup) {
    // The process's own effective group: it exists, and the owner of a file may give it that group
    // without privileges.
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
    // The mode is set before a missing group is reported, so the file is narrowed from 0777 even
    // though it keeps its group.
    EXPECT_EQ(info().st_mode & 07777, 0660u);
    EXPECT_NE(warning.find("no-such-group-irvos"), std::string::npos);
}

TEST_F(LocalEndpointTest, AFailedChownKeepsMode0660AndSaysSo) {
    // Giving a file to a group the process is not in takes CAP_CHOWN, so without that capability
    // the chown fails with EPERM, for root as well.
    const std::optional<std::string> group = irvos::access::testing::foreign_group();
    if (!group) {
        GTEST_SKIP() << "no group here that this process is not a member of";
    }
    setenv("IRVOS_ENDPOINT_GROUP", group->c_str(), 1);
    std::string warning;
    {
        // The inner block limits the loss of the capability to this one call; the destructor
        // restores it before the checks.
        irvos::access::testing::WithoutChown without_chown;
        EXPECT_EQ(irvos::access::restrict_local_endpoint(file_, &warning),
                  irvos::access::EndpointAccess::kGroupNotSet);
    }
    EXPECT_EQ(info().st_mode & 07777, 0660u);
    EXPECT_EQ(info().st_gid, getegid());
    EXPECT_EQ(warning, "chown of " + file_.string() + " to the group \"" + *group +
                           "\" failed: Operation not permitted (errno 1)");
}

TEST_F(LocalEndpointTest, ASocketIsBoundWithMode0660WhateverTheUmask) {
    // With a umask of 0 a plain bind would create the socket file with 0777. The 0117 set during
    // the call gives 0777 & ~0117 = 0660.
    const mode_t previous = umask(0);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (dir_ / "socket").string();
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(irvos::access::bind_endpoint_socket(fd, address), 0);
    // umask can only be read by setting it, so this one call puts the test runner's value back and
    // returns the 0 that bind_endpoint_socket had to restore.
    EXPECT_EQ(umask(previous), 0u);  // the process's umask came back

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0660u);  // before anyone set a mode
    close(fd);
}

// What is not the regular file the caller made is refused and left exactly as it was: a link
// (to a file of someone else's), a FIFO (which must not be waited for), a folder, a socket.
TEST_F(LocalEndpointTest, AnythingButARegularFileAtThePathIsRefusedAndLeftAlone) {
    const std::filesystem::path victim = dir_ / "victim";
    std::ofstream(victim) << "secret";
    ::chmod(victim.c_str(), 0600);
    const std::filesystem::path link = dir_ / "link";
    std::filesystem::create_symlink(victim, link);
    const std::filesystem::path fifo = dir_ / "fifo";
    // Opening a FIFO for reading blocks until a writer appears, and there is none here, so an
    // ordinary open in the function would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::filesystem::path folder = dir_ / "folder";
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), 0755);
    const std::filesystem::path bound = dir_ / "socket";
    bind_socket(bound, 0755);

    const struct {
        std::filesystem::path path;
        // For the link this is the victim, since a followed link would change the file behind it;
        // in the other cases it is the path itself.
        std::filesystem::path target;  // what must stay as it was
        std::string says;
    } cases[] = {
        {link, victim, link.string() + " is a symbolic link"},
        {fifo, fifo, fifo.string() + " is not a regular file"},
        {folder, folder, folder.string() + " is not a regular file"},
        {bound, bound, bound.string() + " is not a regular file"},
    };
    // A group that could be given, so the refusals below come from the kind of file and not from
    // the group.
    const struct group* own = getgrgid(getegid());
    ASSERT_NE(own, nullptr);
    setenv("IRVOS_ENDPOINT_GROUP", own->gr_name, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        struct stat before {};
        ASSERT_EQ(::lstat(c.target.c_str(), &before), 0);
        std::string warning;
        EXPECT_EQ(irvos::access::restrict_local_endpoint(c.path.string(), &warning),
                  irvos::access::EndpointAccess::kFailed);
        EXPECT_EQ(warning, c.says + "; its mode and group are left as they are");
        struct stat after {};
        ASSERT_EQ(::lstat(c.target.c_str(), &after), 0);
        // st_mode also holds the file type, so this shows that the kind of file is unchanged along
        // with its permissions.
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_gid, before.st_gid);
    }
}

TEST_F(LocalEndpointTest, ABoundSocketGetsMode0660AndTheGroupButALinkToOneOrAFileIsRefused) {
    const struct group* own = getgrgid(getegid());
    ASSERT_NE(own, nullptr);
    setenv("IRVOS_ENDPOINT_GROUP", own->gr_name, 1);
    const std::filesystem::path bound = dir_ / "socket";
    bind_socket(bound, 0777);
    const std::filesystem::path link = dir_ / "link";
    std::filesystem::create_symlink(bound, link);

    std::string warning;
    // The refusals come first, while the socket is still 0777, so a change made through the link
    // would show. `warning` can be reused because each message replaces the last.
    EXPECT_EQ(irvos::access::restrict_socket_endpoint(link.string(), &warning), irvos::access::EndpointAccess::kFailed);
    EXPECT_EQ(warning, link.string() + " is a symbolic link; its mode and group are left as they are");
    EXPECT_EQ(irvos::access::restrict_socket_endpoint(file_.string(), &warning), irvos::access::EndpointAccess::kFailed);
    EXPECT_EQ(warning, file_.string() + " is not a socket; its mode and group are left as they are");
    struct stat st {};
    ASSERT_EQ(::stat(bound.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777u);
    ASSERT_EQ(::stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777u);

    EXPECT_EQ(irvos::access::restrict_socket_endpoint(bound.string(), &warning),
              irvos::access::EndpointAccess::kRestricted);
    ASSERT_EQ(::stat(bound.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_gid, getegid());
}

// An endpoint that has its mode and group already needs no change, so no right to change it:
// whoever owns it, and even where this process could not give it the group (not a member,
// not root), nothing is tried and nothing is said.
TEST_F(LocalEndpointTest, AnEndpointThatIsRightAlreadyIsLeftAloneWithoutAWord) {
    const std::optional<std::string> group = irvos::access::testing::foreign_group();
    if (!group) {
        GTEST_SKIP() << "no group here that this process is not a member of";
    }
    const gid_t gid = getgrnam(group->c_str())->gr_gid;
    setenv("IRVOS_ENDPOINT_GROUP", group->c_str(), 1);
    const std::filesystem::path bound = dir_ / "socket";
    bind_socket(bound, 0660);
    const std::filesystem::path others = dir_ / "others";
    std::ofstream(others) << "x";
    const struct {
        const char* name;
        std::filesystem::path path;
        uid_t owner;
        // One signature for the path, descriptor and socket functions, so the same loop can check
        // all of them.
        std::function<irvos::access::EndpointAccess(std::string*)> restrict;
    } cases[] = {
        {"a file of this process's user", file_, geteuid(),
         [&](std::string* warning) { return irvos::access::restrict_local_endpoint(file_.string(), warning); }},
        {"another account's file", others, 65534,
         [&](std::string* warning) { return irvos::access::restrict_local_endpoint(others.string(), warning); }},
        {"an open file", file_, geteuid(),
         [&](std::string* warning) {
             // Read-only is enough: the function uses the descriptor for fstat, and changing mode
             // or group depends on ownership, not on how the file was opened.
             const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
             const irvos::access::EndpointAccess result = irvos::access::restrict_local_endpoint(fd, file_.string(), warning);
             ::close(fd);
             return result;
         }},
        {"a bound socket", bound, geteuid(),
         [&](std::string* warning) { return irvos::access::restrict_socket_endpoint(bound.string(), warning); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Giving a file to another user or to a foreign group needs CAP_CHOWN itself, so this is
        // done before the capability is dropped.
        ASSERT_EQ(::chown(c.path.c_str(), c.owner, gid), 0);
        ASSERT_EQ(::chmod(c.path.c_str(), 0660), 0);
        std::string warning;
        {
            irvos::access::testing::WithoutChown without_chown;
            // Mode and group already match, so both setters are skipped. That comparison also
            // comes before the refusal of another account's file, which is why that case is
            // kRestricted too.
            EXPECT_EQ(c.restrict(&warning), irvos::access::EndpointAccess::kRestricted);
        }
        EXPECT_EQ(warning, "");
        struct stat st {};
        ASSERT_EQ(::stat(c.path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0660u);
        EXPECT_EQ(st.st_gid, gid);
        EXPECT_EQ(st.st_uid, c.owner);
    }
}

// A second name of a file (a hard link, maybe to someone else's file elsewhere) is refused like
// a link; another account's file that is not right is not this process's to change, even as
// root. Both are left exactly as they are.
TEST_F(LocalEndpointTest, ASecondNameOrAnotherAccountsFileThatIsNotRightIsRefusedAndLeftAlone) {
    const struct group* own = getgrgid(getegid());
    ASSERT_NE(own, nullptr);
    setenv("IRVOS_ENDPOINT_GROUP", own->gr_name, 1);
    const std::filesystem::path victim = dir_ / "victim";
    std::ofstream(victim) << "secret";
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    const std::filesystem::path second = dir_ / "second";
    // Both names now lead to one inode with a link count of 2, so checking `second` afterwards
    // covers the victim as well.
    std::filesystem::create_hard_link(victim, second);
    const std::filesystem::path others = dir_ / "others";
    std::ofstream(others) << "x";
    ASSERT_EQ(::chmod(others.c_str(), 0644), 0);
    // A group of -1 leaves the group as it is. Without the privilege to give files away the chown
    // fails, and the case of another account's file is left out below.
    const bool can_give = ::chown(others.c_str(), 65534, static_cast<gid_t>(-1)) == 0;

    struct Case {
        std::filesystem::path path;
        std::string says;
    };
    std::vector<Case> cases{{second, second.string() + " has more than one link"}};
    if (can_give) {
        cases.push_back({others, others.string() + " belongs to another account (uid 65534)"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        struct stat before {};
        ASSERT_EQ(::stat(c.path.c_str(), &before), 0);
        std::string warning;
        EXPECT_EQ(irvos::access::restrict_local_endpoint(c.path.string(), &warning),
                  irvos::access::EndpointAccess::kFailed);
        EXPECT_EQ(warning, c.says + "; its mode and group are left as they are");
        struct stat after {};
        ASSERT_EQ(::stat(c.path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_gid, before.st_gid);
    }
    std::string problem;
    // is_regular_file gives the same reason, but without the part about mode and group, as it
    // changes nothing.
    EXPECT_FALSE(irvos::access::is_regular_file(second.string(), &problem));
    EXPECT_EQ(problem, second.string() + " has more than one link");
}

TEST_F(LocalEndpointTest, MissingFileFails) {
    std::string warning;
    // The open fails with ENOENT before the kind of file is checked, and it does not create the
    // file.
    EXPECT_EQ(irvos::access::restrict_local_endpoint((dir_ / "absent").string(), &warning),
              irvos::access::EndpointAccess::kFailed);
    EXPECT_FALSE(warning.empty());
}

}  // namespace

// Plug-in folders and files are opened only when no one but their owner can change them, and a
// library is loaded through the descriptor that was checked.
#include "platform/plugins/plugin_files.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace irvos::plugins {
namespace {

namespace fs = std::filesystem;

// Each test works in a fresh directory from mkdtemp, which creates it owned by the running user,
// so the ownership rule holds for everything made below it and the tests vary only type and mode.
class PluginFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so it needs a writable buffer, and root_ is taken
        // from that buffer only after the call has succeeded.
        std::string pattern = (fs::temp_directory_path() / "irvos-plugins-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        // The error_code overload keeps a failed clean-up from throwing out of the fixture.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    fs::path make_folder(const std::string& name, mode_t mode) {
        const fs::path path = root_ / name;
        fs::create_directory(path);
        // The mode is set after creation because the umask filters creation modes: under umask 022
        // a requested 0775 would come out as 0755 and be accepted.
        chmod(path.c_str(), mode);
        return path;
    }
    static void make_file(const fs::path& path, mode_t mode) {
        // The temporary stream is closed at the end of this statement, so the text is on file
        // before the mode changes. The content matters to the loader test, as it is no valid
        // library.
        std::ofstream(path) << "code";
        chmod(path.c_str(), mode);
    }

    fs::path root_;
};

TEST_F(PluginFiles, AFolderIsOpenedOnlyWhenOnlyItsOwnerCanWriteIt) {
    struct Case {
        mode_t mode;
        Access expected;
    };
    // The rule masks the mode with 022, the group and other write bits: 0755 leaves 0, while 0775
    // leaves 020, 0757 leaves 002 and 0777 leaves both.
    const Case cases[] = {{0700, Access::kOpened},
                          {0755, Access::kOpened},
                          {0775, Access::kRefused},
                          {0757, Access::kRefused},
                          {0777, Access::kRefused}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.mode);
        // The name carries the mode in decimal (0700 gives "folder448"), so each case gets a
        // folder of its own.
        const fs::path folder = make_folder("folder" + std::to_string(c.mode), c.mode);
        const Opened opened = open_folder(folder.c_str());
        EXPECT_EQ(opened.access, c.expected) << opened.reason;
        // A refused folder was open while it was examined; checked() closes it and hands back no
        // descriptor.
        EXPECT_EQ(opened.descriptor.valid(), c.expected == Access::kOpened);
        if (c.expected == Access::kRefused) {
            EXPECT_EQ(opened.reason, "writable by its group or by others");
        }
    }
}

TEST_F(PluginFiles, WhatIsNotAnOpenableFolderIsNotOpened) {
    make_file(root_ / "file", 0644);
    Opened opened = open_folder((root_ / "file").c_str());
    EXPECT_EQ(opened.access, Access::kCannotOpen);  // O_DIRECTORY refuses it
    opened = open_folder((root_ / "missing").c_str());
    EXPECT_EQ(opened.access, Access::kCannotOpen);
    EXPECT_NE(opened.reason.find("cannot open it"), std::string::npos) << opened.reason;
    // A null path is answered before any system call, with the default access of an Opened.
    EXPECT_EQ(open_folder(nullptr).access, Access::kCannotOpen);
}

TEST_F(PluginFiles, AFileIsOpenedOnlyWhenItIsARegularFileOnlyItsOwnerCanWrite) {
    const fs::path folder = make_folder("modules", 0755);
    make_file(folder / "plain", 0644);
    make_file(folder / "group_writable", 0664);
    make_file(folder / "world_writable", 0646);
    fs::create_directory(folder / "a_folder");
    chmod((folder / "a_folder").c_str(), 0755);
    // The pipe has no writer, so a blocking open for reading would hang here. Mode 0600 passes the
    // write rule, which leaves the type as the only ground for refusal.
    ASSERT_EQ(mkfifo((folder / "a_pipe").c_str(), 0600), 0);
    // The status is read from the opened descriptor, so the link is judged by the mode and type of
    // "plain", not by its own.
    fs::create_symlink(folder / "plain", folder / "link_to_plain");

    const Opened dir = open_folder(folder.c_str());
    ASSERT_EQ(dir.access, Access::kOpened) << dir.reason;
    struct Case {
        const char* name;
        Access expected;
        // Null where the text comes from errno and is not compared.
        const char* reason;
    };
    const Case cases[] = {
        {"plain", Access::kOpened, ""},
        {"link_to_plain", Access::kOpened, ""},
        {"group_writable", Access::kRefused, "writable by its group or by others"},
        {"world_writable", Access::kRefused, "writable by its group or by others"},
        {"a_folder", Access::kRefused, "not a regular file"},
        {"a_pipe", Access::kRefused, "not a regular file"},
        {"missing", Access::kCannotOpen, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Opened opened = open_file(dir.descriptor.get(), c.name);
        EXPECT_EQ(opened.access, c.expected) << opened.reason;
        if (c.reason != nullptr) {
            EXPECT_EQ(opened.reason, c.reason);
        }
    }
}

// The rename changes only which file the name leads to; the open descriptor still refers to the
// first one. Loading goes through a duplicate of that descriptor, so the answer must be 1, the
// number expected of LIBRARY_A.
TEST_F(PluginFiles, TheLibraryLoadedIsTheFileThatWasOpenedEvenWhenItsNameIsSwapped) {
    const fs::path folder = make_folder("modules", 0755);
    fs::copy_file(LIBRARY_A, folder / "libplugin.so");
    fs::copy_file(LIBRARY_B, folder / "other.so");
    const Opened dir = open_folder(folder.c_str());
    Opened file = open_file(dir.descriptor.get(), "libplugin.so");
    ASSERT_EQ(file.access, Access::kOpened) << file.reason;

    // Someone puts another library under the name after the check.
    fs::rename(folder / "other.so", folder / "libplugin.so");

    std::string reason;
    const Library library = load_library(file.descriptor.get(), RTLD_NOW | RTLD_LOCAL, &reason);
    ASSERT_TRUE(library) << reason;
    auto which = reinterpret_cast<int (*)()>(library.symbol("which_library"));
    ASSERT_NE(which, nullptr);
    EXPECT_EQ(which(), 1);
}

// The loader names a library loaded through a descriptor after the descriptor's number; a number
// freed and handed to the next file must not bring back the first library.
TEST_F(PluginFiles, LibrariesLoadedOneAfterTheOtherAreEachTheirOwnFile) {
    const fs::path folder = make_folder("modules", 0755);
    fs::copy_file(LIBRARY_A, folder / "liba.so");
    fs::copy_file(LIBRARY_B, folder / "libb.so");
    const Opened dir = open_folder(folder.c_str());
    // Both libraries stay loaded until the end, each holding its own duplicate descriptor. Growing
    // the vector moves them, which passes on handle and descriptor without unloading.
    std::vector<Library> loaded;
    for (const char* name : {"liba.so", "libb.so"}) {
        SCOPED_TRACE(name);
        // If the folder had number 3, this file would get 4 and the library's duplicate 5. The
        // next turn reuses 4, but its duplicate becomes 6, so the loader sees a new name instead
        // of returning the first library.
        Opened file = open_file(dir.descriptor.get(), name);  // closed at the end of the turn
        ASSERT_EQ(file.access, Access::kOpened) << file.reason;
        std::string reason;
        loaded.push_back(load_library(file.descriptor.get(), RTLD_NOW | RTLD_LOCAL, &reason));
        ASSERT_TRUE(loaded.back()) << reason;
    }
    for (int i = 0; i < 2; ++i) {
        auto which = reinterpret_cast<int (*)()>(loaded[static_cast<size_t>(i)].symbol("which_library"));
        ASSERT_NE(which, nullptr);
        EXPECT_EQ(which(), i + 1);
    }
}

// The file passes open_file, which looks at type, owner and mode but not at content; the failure
// comes from dlopen. The reason's wording belongs to the loader, so the test asks only that there
// is one.
TEST_F(PluginFiles, AFileThatIsNoLibraryIsRefusedByTheLoaderWithItsReason) {
    const fs::path folder = make_folder("modules", 0755);
    make_file(folder / "libplugin.so", 0644);
    const Opened dir = open_folder(folder.c_str());
    Opened file = open_file(dir.descriptor.get(), "libplugin.so");
    ASSERT_EQ(file.access, Access::kOpened);
    std::string reason;
    EXPECT_FALSE(load_library(file.descriptor.get(), RTLD_NOW | RTLD_LOCAL, &reason));
    EXPECT_FALSE(reason.empty());
}

}  // namespace
}  // namespace irvos::plugins

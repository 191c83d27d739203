/*
 * Runs programs to their end as child processes and, on top of that, compiles C sources against an
 * installed tree. For a build, pkg-config is asked twice, its printed answers are split into
 * words, and these join the compiler's arguments. Settings for pkg-config travel through the
 * test's own environment, which child processes inherit.
 */
#include "packaging/tests/installed_tree.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>

#include "usb/daemon/tests/child_process.h"

namespace irvos::packaging::testing {
namespace {

// Applies to reading the output and again to waiting for the exit, not to their sum.
constexpr auto kCommandTime = std::chrono::seconds(240);

}  // namespace

Outcome run(const std::string& program, const std::vector<std::string>& arguments) {
    irvos::usbd::testing::ChildProcess child(program, arguments);
    if (!child.started()) {
        return {-1, "cannot start " + program};
    }
    // Read before the wait: a child with much to print could block on a full pipe and never exit.
    std::string output = child.read_all(kCommandTime);
    return {child.wait_for_exit(kCommandTime), std::move(output)};
}

// Splits at whitespace only and knows no quoting, so "-I/a b" gives "-I/a" and "b".
std::vector<std::string> words(const std::string& text) {
    std::istringstream stream(text);
    std::vector<std::string> result;
    for (std::string word; stream >> word;) {
        result.push_back(word);
    }
    return result;
}

// A file that cannot be opened reads as an empty string, like an empty file.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool build_c_program(const std::filesystem::path& program, const std::string& source, const std::string& package,
                     const std::filesystem::path& pkgconfig_dir, const std::filesystem::path& sysroot) {
    if (std::string(PKG_CONFIG_PROGRAM).empty()) {
        ADD_FAILURE() << "pkg-config is not installed";
        return false;
    }
    setenv("PKG_CONFIG_PATH", pkgconfig_dir.c_str(), 1);
    if (!sysroot.empty()) {
        setenv("PKG_CONFIG_SYSROOT_DIR", sysroot.c_str(), 1);
    }
    const Outcome flags = run(PKG_CONFIG_PROGRAM, {"--cflags", "--libs", package});
    const Outcome libdir = run(PKG_CONFIG_PROGRAM, {"--variable=libdir", package});
    // Cleared before the results are checked, so the early return leaves neither variable to later
    // programs.
    unsetenv("PKG_CONFIG_PATH");
    unsetenv("PKG_CONFIG_SYSROOT_DIR");
    EXPECT_EQ(flags.status, 0);
    EXPECT_EQ(libdir.status, 0);
    if (flags.status != 0 || libdir.status != 0) {
        return false;
    }
    std::vector<std::string> arguments = words(OUTSIDE_FLAGS);
    arguments.insert(arguments.end(), {"-std=c11", "-Wall", "-Werror", "-o", program.string(),
                                       std::string(OUTSIDE_SOURCES).append("/c/").append(source)});
    // Libraries follow the source, since a linker may drop those named before the code that uses
    // them.
    for (const std::string& flag : words(flags.output)) {
        arguments.push_back(flag);
    }
    arguments.push_back("-Wl,-rpath," + words(libdir.output).at(0));
    const Outcome compiled = run(C_COMPILER, arguments);
    EXPECT_EQ(compiled.status, 0) << compiled.output;
    return compiled.status == 0;
}

}  // namespace irvos::packaging::testing

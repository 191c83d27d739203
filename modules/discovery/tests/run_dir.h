// A temporary run folder for one test: IRVOS_RUN_DIR points at it while the object lives.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace irvos::testing {

class TempRunDir {
public:
    TempRunDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "irvos-run-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
        setenv("IRVOS_RUN_DIR", path_.c_str(), 1);
    }
    ~TempRunDir() {
        unsetenv("IRVOS_RUN_DIR");
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempRunDir(const TempRunDir&) = delete;
    TempRunDir& operator=(const TempRunDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // An empty file standing in for a tracker socket; the scan does not look at entry types.
    void add(const std::string& name) const { std::ofstream(path_ / name).put('\0'); }

private:
    std::filesystem::path path_;
};

}  // namespace irvos::testing

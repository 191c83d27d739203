// Opening a file for one record: load and save of every model class open the file, read or
// write one record and close it again.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace zvr::internal {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

inline File openFile(const std::string& path, const char* mode) {
    return File(std::fopen(path.c_str(), mode));
}

// Opens `path` for binary reading and hands it to `read`; -1 when it cannot be opened.
template <typename Read>
int readFile(const std::string& path, Read&& read) {
    File f = openFile(path, "rb");
    return f ? read(f.get()) : -1;
}

// Opens `path` for binary writing and hands it to `write`; -1 when it cannot be opened or
// closed cleanly.
template <typename Write>
int writeFile(const std::string& path, Write&& write) {
    File f = openFile(path, "wb");
    if (!f) {
        return -1;
    }
    const int result = write(f.get());
    return std::fclose(f.release()) == 0 ? result : -1;
}

}  // namespace zvr::internal

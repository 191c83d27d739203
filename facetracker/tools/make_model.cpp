// Writes a synthetic but well-formed "tracker.model" and "3d.pts" into a folder.
// Usage: zvr_make_model <folder>
#include <cstdio>
#include <filesystem>

#include "facetracker/tools/synthetic_model.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <model folder>\n", argv[0]);
        return 2;
    }
    std::error_code ec;
    std::filesystem::create_directories(argv[1], ec);
    if (zvr::synthetic::writeModelFolder(argv[1]) != 0) {
        std::fprintf(stderr, "cannot write the model files into %s\n", argv[1]);
        return 1;
    }
    return 0;
}

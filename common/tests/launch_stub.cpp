// Stands in for the configuration application and the preference host in tests: appends one
// line to the file named by IRVOS_LAUNCH_RECORD, then ends (held by IRVOS_LAUNCH_HOLD, below). The line holds the argument count,
// each argument, whether the program leads a session of its own, and how many descriptors
// above standard error it inherited, separated by tabs.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

int inherited_descriptors() {
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) {
        return -1;
    }
    int count = 0;
    while (const dirent* entry = readdir(folder)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] != '.' && fd > 2 && fd != dirfd(folder)) {
            ++count;
        }
    }
    closedir(folder);
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    const char* record = std::getenv("IRVOS_LAUNCH_RECORD");
    if (record == nullptr) {
        return 2;
    }
    std::string line = std::to_string(argc - 1);
    for (int i = 1; i < argc; ++i) {
        line += '\t';
        line += argv[i];
    }
    line += getsid(0) == getpid() ? "\tsession" : "\tno-session";
    line += "\tfds=" + std::to_string(inherited_descriptors());
    line += '\n';
    // One write on an appending descriptor: lines of several starts never mix.
    const int fd = open(record, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        return 3;
    }
    const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    // When IRVOS_LAUNCH_HOLD names a file, keeps running until that file exists (two minutes
    // at most, so that no stub outlives a test that failed).
    if (const char* hold = std::getenv("IRVOS_LAUNCH_HOLD")) {
        for (int waited_ms = 0; access(hold, F_OK) != 0 && waited_ms < 120'000; waited_ms += 10) {
            usleep(10'000);
        }
    }
    return written ? 0 : 4;
}

// A program that starts crash reporting and then ends as its first argument says: "raise"
// (SIGSEGV raised by the main thread), "thread" (SIGSEGV raised by another thread), "crash"
// (CrashReporter::crash), "abort" (std::abort) or "exit" (a normal end). The second argument
// is the application identifier.
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/crash_reporter.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    const std::string how = argv[1];
    CrashReporter::start(argv[2]);
    if (how == "raise") {
        std::raise(SIGSEGV);
    } else if (how == "thread") {
        std::thread([] { std::raise(SIGSEGV); }).join();
    } else if (how == "crash") {
        CrashReporter::crash();
    } else if (how == "abort") {
        std::abort();
    }
    return 0;
}

// A program that starts crash reporting and then ends as its first argument says: "raise"
// (SIGSEGV raised by the main thread), "thread" (SIGSEGV raised by another thread), "fault" (a
// real memory fault on the main thread), "thread-fault" (one on another thread), "crash"
// (CrashReporter::crash), "abort" (std::abort), "second-signal" (a memory fault, and SIGBUS
// for the same thread while its report is being written) or "exit" (a normal end). The
// second argument is the application identifier. Exits with 77 when the system cannot stage
// what the mode needs.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/crash_reporter.h"

namespace {

constexpr int kCannotStage = 77;

// Writes to a page that may not be touched: a real SIGSEGV, not a raised one.
[[noreturn]] void fault() {
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
    std::abort();  // not reached
}

#if defined(__x86_64__)
constexpr unsigned kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned kAuditArch = 0;
#endif

// Holds every openat that creates a file exclusively (the crash report is made so) until the
// descriptor returned here lets it go on. -1 when the system does not allow it.
int hold_exclusive_creations() {
    if (kAuditArch == 0) {
        return -1;
    }
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        // The flags' low 32 bits (the machines above are little-endian).
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + 2 * sizeof(__u64)),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_EXCL, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        return -1;
    }
    return static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
}

// When the crashed thread's handler starts to create its report, sends that thread SIGBUS and
// lets the creation go on: the second signal arrives while the report is being written.
void second_signal_during_report(int listener, pthread_t crashed) {
    seccomp_notif_sizes sizes{};
    if (syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) {
        return;
    }
    std::vector<unsigned char> request(sizes.seccomp_notif, 0);
    std::vector<unsigned char> response(sizes.seccomp_notif_resp, 0);
    auto* held = reinterpret_cast<seccomp_notif*>(request.data());
    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, held) != 0) {
        return;
    }
    pthread_kill(crashed, SIGBUS);
    auto* answer = reinterpret_cast<seccomp_notif_resp*>(response.data());
    answer->id = held->id;
    answer->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, answer);
}

}  // namespace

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
    } else if (how == "fault") {
        fault();
    } else if (how == "thread-fault") {
        std::thread([] { fault(); }).join();
    } else if (how == "crash") {
        CrashReporter::crash();
    } else if (how == "abort") {
        std::abort();
    } else if (how == "second-signal") {
        const int listener = hold_exclusive_creations();
        if (listener < 0) {
            return kCannotStage;
        }
        std::thread(second_signal_during_report, listener, pthread_self()).detach();
        fault();
    }
    return 0;
}

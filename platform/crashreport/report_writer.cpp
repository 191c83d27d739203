// The fatal-signal handler: one report file, then the signal's own default action. Everything
// here runs inside a signal handler of a crashed process, so it only uses calls that are
// async-signal-safe (open, write, close, getpid, clock_gettime, nanosleep, sigaction, raise) and
// backtrace/backtrace_symbols_fd, which neither allocate nor lock once backtrace has run once.
#include "platform/crashreport/internal/report_writer.h"

#include <execinfo.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace irvos::crashreport::internal {
namespace {

// Text assembled in fixed storage; what does not fit is dropped.
template <std::size_t N>
class FixedText {
public:
    void add(const char* text) {
        for (; text != nullptr && *text != '\0' && length_ + 1 < N; ++text) {
            data_[length_++] = *text;
        }
        data_[length_] = '\0';
    }
    void add(std::int64_t number) {
        char digits[24];
        std::size_t count = 0;
        const bool negative = number < 0;
        // Works on the magnitude as unsigned, so the most negative value is printed too.
        std::uint64_t value = negative ? 0 - static_cast<std::uint64_t>(number) : static_cast<std::uint64_t>(number);
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        if (negative) {
            digits[count++] = '-';
        }
        char reversed[24];
        for (std::size_t i = 0; i < count; ++i) {
            reversed[i] = digits[count - 1 - i];
        }
        reversed[count] = '\0';
        add(reversed);
    }
    const char* c_str() const { return data_; }
    std::size_t size() const { return length_; }

private:
    char data_[N] = {};
    std::size_t length_ = 0;
};

const char* signal_name(int signal) {
    switch (signal) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "unknown";
    }
}

void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void write_report(int signal) {
    const ReportTarget& target = report_target();
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t seconds = now.tv_sec;
    const std::int64_t pid = getpid();

    FixedText<PATH_MAX> path;
    path.add(target.folder);
    path.add("/");
    path.add(target.app_id);
    path.add("-");
    path.add(seconds);
    path.add("-");
    path.add(pid);
    path.add(".crash");
    // A new file only: an existing name (or a link planted there) is never written through.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return;
    }
    FixedText<512> head;
    head.add("Application: ");
    head.add(target.app_id);
    head.add("\nProcess: ");
    head.add(pid);
    head.add("\nSignal: ");
    head.add(static_cast<std::int64_t>(signal));
    head.add(" (");
    head.add(signal_name(signal));
    head.add(")\nTime: ");
    head.add(seconds);
    head.add("\nBacktrace:\n");
    write_all(fd, head.c_str(), head.size());
    void* frames[128];
    const int count = backtrace(frames, 128);
    backtrace_symbols_fd(frames, count, fd);
    close(fd);
}

// How long a thread that crashes while another writes the report waits for that report.
constexpr std::int64_t kOtherReportWaitSeconds = 10;

// Makes `signal` end the process as it would have without the handler. Every fatal signal gets
// its default action back first, so that none still pending (blocked while the handler runs)
// enters the handler again. `signal` itself is blocked in its handler, so the raise takes
// effect as the handler returns (a fault would also recur on the instruction that caused it).
void end_with(int signal) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (const int fatal : kFatalSignals) {
        sigaction(fatal, &fallback, nullptr);
    }
    raise(signal);
}

}  // namespace

ReportTarget& report_target() {
    static ReportTarget target;
    return target;
}

void on_fatal_signal(int signal, siginfo_t* /*info*/, void* /*context*/) {
    // One report per process. The fatal signals are blocked while this handler runs (see
    // install), so it is never entered again on this thread; a thread that crashes meanwhile
    // waits, for a bounded time, for the end that the first one brings, and then ends the
    // process itself: a supervised service always ends.
    enum : int { kNoReport, kWriting, kWritten };
    static std::atomic<int> state{kNoReport};
    int expected = kNoReport;
    if (!state.compare_exchange_strong(expected, kWriting)) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const std::int64_t deadline = now.tv_sec + kOtherReportWaitSeconds;
        while (state.load() == kWriting && now.tv_sec < deadline) {
            const timespec pause_time{0, 1'000'000};
            nanosleep(&pause_time, nullptr);
            clock_gettime(CLOCK_MONOTONIC, &now);
        }
        end_with(signal);
        return;
    }
    const int saved_errno = errno;
    write_report(signal);
    state.store(kWritten);
    end_with(signal);
    errno = saved_errno;
}

}  // namespace irvos::crashreport::internal

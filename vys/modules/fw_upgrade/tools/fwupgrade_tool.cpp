// irvos-fwupgrade: the firmware upgrade library from the command line.
//
//   irvos-fwupgrade package FILE                 the package's generation, platform type and firmware version
//   irvos-fwupgrade tracker URL                  the same three of a tracker ("irvos-itp://IRVOS-<serial>",
//                                                "iet-tcp://<host>")
//   irvos-fwupgrade upgrade [--force] URL FILE   writes the package's firmware to the tracker
//
// An upgrade first compares the package with the tracker as the platform module does (same
// generation and platform type, newer firmware) and writes nothing when they do not fit, unless
// --force is given. It prints one progress line, "states:" followed by each state the library
// reports as it comes ("2 (upload started)" ...) and each progress value as a percentage (of the
// image pushed to a tracker behind the USB device service, the tracker's own for a network
// tracker). After a failure it tells the state the tracker is left in and what to do next.
// A library log line that comes while the progress line is unfinished starts on a line of its
// own. A read of the tracker's metadata that takes longer than a few seconds is announced, and so
// is a network tracker that sends nothing for a few seconds during an upgrade, so that a silent
// tracker is not taken for a hung tool.
//
// Texts that come from a package or a tracker are printed with every byte outside printable
// ASCII (and the backslash) written as \xHH, so that they cannot drive the terminal.
//
// Exit 0 on success, 1 when the library reports an error (its name and code go to standard
// error, with the library's log lines), 2 for a bad command line or a package file that cannot
// be read, 3 when the package does not fit the tracker (or the tracker's metadata cannot be read
// to tell) and nothing was written.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "vys/modules/fw_upgrade/internal/error_names.h"
#include "vys/modules/fw_upgrade/irvos_fwupgrade.h"
#include "vys/modules/fw_upgrade/package_match.h"

namespace {

constexpr int kExitRefused = 3;
// A wait longer than this is announced.
constexpr std::chrono::seconds kNoteAfter{3};

// Guards the output and g_progress_line_open: a note about a silent tracker comes from a thread
// of its own.
std::mutex g_output_mutex;
// True while the progress line ("states: ...") is printed and not yet ended.
bool g_progress_line_open = false;

// Ends the unfinished progress line, so that what follows starts on a line of its own. Called
// with g_output_mutex held.
void end_progress_line() {
    if (g_progress_line_open) {
        std::printf("\n");
        std::fflush(stdout);
        g_progress_line_open = false;
    }
}

int usage() {
    std::fprintf(stderr,
                 "usage: irvos-fwupgrade package FILE\n"
                 "       irvos-fwupgrade tracker URL\n"
                 "       irvos-fwupgrade upgrade [--force] URL FILE\n");
    return 2;
}

const char* state_name(irvos_fwupgrade_state_t state) {
    switch (state) {
        case IRVOS_FWUPGRADE_STATE_NORMAL:
            return "running normally";
        case IRVOS_FWUPGRADE_STATE_UPGRADE_MODE:
            return "upgrade mode";
        case IRVOS_FWUPGRADE_STATE_UPLOAD_STARTED:
            return "upload started";
        case IRVOS_FWUPGRADE_STATE_TRANSFERRING:
            return "transferring";
        case IRVOS_FWUPGRADE_STATE_BUSY_WRITING:
            return "busy writing";
        case IRVOS_FWUPGRADE_STATE_FINISHED:
            return "finished";
        case IRVOS_FWUPGRADE_STATE_FAILED:
            return "failed";
        default:
            return "other";
    }
}

// `text` with every byte outside printable ASCII, and the backslash, as \xHH.
std::string printable(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte <= 0x7E && byte != '\\') {
            out.push_back(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        }
    }
    return out;
}

std::string printable(const char (&field)[512]) {
    return printable(std::string_view(field, strnlen(field, sizeof field)));
}

bool read_file(const char* path, std::vector<char>* bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "irvos-fwupgrade: cannot open %s\n", printable(path).c_str());
        return false;
    }
    // In large pieces: a package of many megabytes is read in a moment. A read that fails (a
    // folder, say) throws from the stream buffer.
    bytes->clear();
    std::vector<char> piece(1 << 20);
    bool failed = false;
    try {
        for (std::streamsize got;
             (got = file.rdbuf()->sgetn(piece.data(), static_cast<std::streamsize>(piece.size()))) > 0;) {
            bytes->insert(bytes->end(), piece.data(), piece.data() + got);
        }
    } catch (const std::ios_base::failure&) {
        failed = true;
    }
    if (failed || file.bad()) {
        std::fprintf(stderr, "irvos-fwupgrade: cannot read %s\n", printable(path).c_str());
        return false;
    }
    return true;
}

int failed(irvos_fwupgrade_error_t error) {
    std::fprintf(stderr, "irvos-fwupgrade: error %s (%d)\n", irvos::fwupgrade::error_name(error),
                 static_cast<int>(error));
    return 1;
}

void print_metadata(const irvos_fwupgrade_metadata_t& metadata) {
    std::printf("generation:       %s\nplatform type:    %s\nfirmware version: %s\n",
                printable(metadata.generation).c_str(), printable(metadata.platform_type).c_str(),
                printable(metadata.firmware_version).c_str());
}

// A library log line (on standard error) starts on a line of its own, not at the end of the
// unfinished progress line on standard output.
void log_line(void*, const char* text) {
    std::lock_guard output(g_output_mutex);
    end_progress_line();
    std::fprintf(stderr, "%s\n", printable(text).c_str());
}

// Says on standard error what the tool waits for when nothing has been heard for kNoteAfter;
// says nothing when the wait ends sooner. Each time something is heard (heard()) the wait
// starts over, and a further silence is told again.
class WaitNote {
public:
    explicit WaitNote(std::string text) : text_(std::move(text)), thread_([this] { run(); }) {}
    ~WaitNote() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        woken_.notify_one();
        thread_.join();
    }
    WaitNote(const WaitNote&) = delete;
    WaitNote& operator=(const WaitNote&) = delete;

    void heard() {
        {
            std::lock_guard lock(mutex_);
            ++heard_;
        }
        woken_.notify_one();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (!done_) {
            const uint64_t seen = heard_;
            if (woken_.wait_for(lock, kNoteAfter, [&] { return done_ || heard_ != seen; })) {
                continue;
            }
            {
                std::lock_guard output(g_output_mutex);
                end_progress_line();
                std::fprintf(stderr, "irvos-fwupgrade: %s\n", text_.c_str());
            }
            woken_.wait(lock, [&] { return done_ || heard_ != seen; });  // told once per silence
        }
    }

    std::string text_;
    std::mutex mutex_;
    std::condition_variable woken_;
    bool done_ = false;   // guarded by mutex_
    uint64_t heard_ = 0;  // guarded by mutex_
    std::thread thread_;
};

// A state in which the tracker takes an image in.
bool taking_an_image(irvos_fwupgrade_state_t state) {
    return state == IRVOS_FWUPGRADE_STATE_UPLOAD_STARTED || state == IRVOS_FWUPGRADE_STATE_TRANSFERRING ||
           state == IRVOS_FWUPGRADE_STATE_BUSY_WRITING;
}

// A network tracker: its reports come one by one, so a silence means it sends nothing. (A
// tracker behind the USB device service is heard only when its state changes.)
bool is_network_tracker(const char* url) {
    return std::string_view(url).find("irvos-itp://") == std::string_view::npos;
}

// The tracker's metadata, announced when the tracker is slow to answer.
irvos_fwupgrade_error_t read_tracker_metadata(irvos_fwupgrade_context_t* context, const char* url,
                                              irvos_fwupgrade_metadata_t* metadata) {
    const WaitNote note("waiting for the tracker's metadata: " + printable(url) + " has not answered for " +
                        std::to_string(kNoteAfter.count()) + " s");
    return irvos_fwupgrade_get_eye_tracker_metadata(context, metadata);
}

// A context for `url`, or null after the error was printed.
irvos_fwupgrade_context_t* open_tracker(const char* url, irvos_fwupgrade_error_t* error) {
    static const irvos_fwupgrade_custom_log_t kLog{nullptr, log_line};
    irvos_fwupgrade_context_t* context = nullptr;
    *error = irvos_fwupgrade_context_create(&context, url, nullptr, &kLog);
    if (*error != IRVOS_FWUPGRADE_ERROR_NO_ERROR && context != nullptr) {
        irvos_fwupgrade_context_destroy(context);
        context = nullptr;
    }
    return context;
}

int package(const char* path) {
    std::vector<char> bytes;
    if (!read_file(path, &bytes)) {
        return 2;
    }
    irvos_fwupgrade_metadata_t metadata{};
    const irvos_fwupgrade_error_t error = irvos_fwupgrade_get_package_metadata(bytes.data(), bytes.size(), &metadata);
    if (error != IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        return failed(error);
    }
    print_metadata(metadata);
    return 0;
}

int tracker(const char* url) {
    irvos_fwupgrade_error_t error = IRVOS_FWUPGRADE_ERROR_NO_ERROR;
    irvos_fwupgrade_context_t* context = open_tracker(url, &error);
    if (context == nullptr) {
        return failed(error);
    }
    irvos_fwupgrade_metadata_t metadata{};
    error = read_tracker_metadata(context, url, &metadata);
    irvos_fwupgrade_context_destroy(context);
    if (error != IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        return failed(error);
    }
    print_metadata(metadata);
    return 0;
}

// Compares the package with the tracker; false (after saying why) when it must not be written.
bool package_fits(irvos_fwupgrade_context_t* context, const char* url, const irvos_fwupgrade_metadata_t& package,
                  bool force) {
    using irvos::fwupgrade::PackageFit;
    irvos_fwupgrade_metadata_t tracker{};
    const irvos_fwupgrade_error_t error = read_tracker_metadata(context, url, &tracker);
    std::string refusal;
    if (error != IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        irvos_fwupgrade_state_t state = IRVOS_FWUPGRADE_STATE_OTHER;
        if (!force && irvos_fwupgrade_get_state(context, &state) == IRVOS_FWUPGRADE_ERROR_NO_ERROR &&
            taking_an_image(state)) {
            // Writing it anyway would only be refused as well.
            std::fprintf(stderr, "irvos-fwupgrade: cannot read the tracker's metadata: another upgrade of this "
                                 "tracker is under way; nothing written (wait until it has ended and "
                                 "\"irvos-fwupgrade tracker URL\" answers, then run the upgrade again if its "
                                 "firmware is not the package's)\n");
            return false;
        }
        refusal = std::string("cannot read the tracker's metadata (") + irvos::fwupgrade::error_name(error) +
                  "), so the package cannot be compared with it";
    } else {
        switch (irvos::fwupgrade::package_fit(tracker, package)) {
            case PackageFit::kOtherTracker:
                refusal = "the package is for generation \"" + printable(package.generation) + "\", platform type \"" +
                          printable(package.platform_type) + "\"; the tracker is generation \"" +
                          printable(tracker.generation) + "\", platform type \"" + printable(tracker.platform_type) +
                          "\"";
                break;
            case PackageFit::kNotNewer:
                refusal = "the package's firmware " + printable(package.firmware_version) +
                          " is not newer than the tracker's " + printable(tracker.firmware_version);
                break;
            case PackageFit::kFits:
                return true;
        }
    }
    if (force) {
        std::fprintf(stderr, "irvos-fwupgrade: %s; writing it anyway (--force)\n", refusal.c_str());
        return true;
    }
    std::fprintf(stderr, "irvos-fwupgrade: %s; nothing written (--force writes it anyway)\n", refusal.c_str());
    return false;
}

// The progress line: each new state, and each new progress value as a percentage.
struct Progress {
    int state = -1;
    int32_t percent = -1;
    WaitNote* silence = nullptr;  // told of every report, for a network tracker
};

void print_state(irvos_fwupgrade_state_t state, int32_t progress, void* user) {
    auto* shown = static_cast<Progress*>(user);
    if (shown->silence != nullptr) {
        shown->silence->heard();
    }
    std::lock_guard output(g_output_mutex);
    if (!g_progress_line_open) {
        std::printf("states:");  // again, after a log line ended it
        g_progress_line_open = true;
    }
    if (state != shown->state) {
        std::printf(" %d (%s)", static_cast<int>(state), state_name(state));
        shown->state = state;
        shown->percent = -1;
    }
    if (progress >= 0 && progress != shown->percent) {
        std::printf(" %d%%", static_cast<int>(progress));
        shown->percent = progress;
    }
    std::fflush(stdout);
}

// After an upgrade that failed with `failure`: the state the tracker is in now, asked on a
// connection of its own (the library answers it within seconds), and what to do next.
void tell_what_next(const char* url, irvos_fwupgrade_error_t failure) {
    irvos_fwupgrade_error_t error = IRVOS_FWUPGRADE_ERROR_NO_ERROR;
    irvos_fwupgrade_state_t state = IRVOS_FWUPGRADE_STATE_OTHER;
    irvos_fwupgrade_context_t* context = open_tracker(url, &error);
    if (context != nullptr) {
        error = irvos_fwupgrade_get_state(context, &state);
        irvos_fwupgrade_context_destroy(context);
    }
    if (error != IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        std::fprintf(stderr, "tracker state: unknown (%s)\n", irvos::fwupgrade::error_name(error));
    } else {
        std::fprintf(stderr, "tracker state: %d (%s)\n", static_cast<int>(state), state_name(state));
    }
    // Refusals that wrote nothing have advice of their own, whatever the state.
    switch (failure) {
        case IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER:
            std::fprintf(stderr, "next: nothing was written: the package holds no image this tracker takes (one "
                                 "shorter than its 24-byte header, or one the tracker refused as invalid); get a "
                                 "package made for it\n");
            return;
        case IRVOS_FWUPGRADE_ERROR_PARSE_RESPONSE:
            std::fprintf(stderr, "next: nothing was written: another upgrade of this tracker is under way; wait until "
                                 "it has ended and \"irvos-fwupgrade tracker URL\" answers, then run the upgrade "
                                 "again if its firmware is not the package's\n");
            return;
        default:
            break;
    }
    if (error != IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        std::fprintf(stderr,
                     "next: when the tracker does not come back by itself, unplug it and plug it in again (one left "
                     "in upgrade mode comes back under the same URL), then check it with \"irvos-fwupgrade tracker "
                     "URL\" and run the upgrade again\n");
        return;
    }
    switch (state) {
        case IRVOS_FWUPGRADE_STATE_NORMAL:
            if (failure == IRVOS_FWUPGRADE_ERROR_CONNECTION_FAILED ||
                failure == IRVOS_FWUPGRADE_ERROR_FIRMWARE_NO_RESPONSE) {
                // The tool lost sight of the write, which may have been finished without it.
                std::fprintf(stderr, "next: the tracker runs normally; check its firmware with \"irvos-fwupgrade "
                                     "tracker URL\" and run the upgrade again if it is not the package's\n");
                return;
            }
            std::fprintf(stderr, "next: the tracker runs its firmware as before; check the package and run the "
                                 "upgrade again\n");
            return;
        case IRVOS_FWUPGRADE_STATE_UPLOAD_STARTED:
        case IRVOS_FWUPGRADE_STATE_TRANSFERRING:
        case IRVOS_FWUPGRADE_STATE_BUSY_WRITING:
            std::fprintf(stderr, "next: the tracker is still taking an image in; wait until \"irvos-fwupgrade "
                                 "tracker URL\" answers again, then run the upgrade again if its firmware is not "
                                 "the package's\n");
            return;
        case IRVOS_FWUPGRADE_STATE_FINISHED:
            std::fprintf(stderr, "next: the tracker reports the download finished and restarts with the new "
                                 "firmware; check it with \"irvos-fwupgrade tracker URL\"\n");
            return;
        default:
            std::fprintf(stderr, "next: the tracker waits in upgrade mode for a complete image; run the upgrade "
                                 "again with a package for it (add --force when its metadata cannot be read)\n");
            return;
    }
}

int upgrade(const char* url, const char* path, bool force) {
    std::vector<char> bytes;
    if (!read_file(path, &bytes)) {
        return 2;
    }
    irvos_fwupgrade_metadata_t package{};
    irvos_fwupgrade_error_t error = irvos_fwupgrade_get_package_metadata(bytes.data(), bytes.size(), &package);
    if (error != IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        std::fprintf(stderr, "irvos-fwupgrade: %s is not a firmware package\n", printable(path).c_str());
        return failed(error);
    }
    irvos_fwupgrade_context_t* context = open_tracker(url, &error);
    if (context == nullptr) {
        return failed(error);
    }
    if (!package_fits(context, url, package, force)) {
        irvos_fwupgrade_context_destroy(context);
        return kExitRefused;
    }
    {
        std::lock_guard output(g_output_mutex);
        std::printf("states:");
        std::fflush(stdout);
        g_progress_line_open = true;
    }
    Progress shown;
    std::unique_ptr<WaitNote> silence;
    if (is_network_tracker(url)) {
        silence = std::make_unique<WaitNote>("waiting for the tracker's answer to the upgrade: " + printable(url) +
                                             " has sent nothing for " + std::to_string(kNoteAfter.count()) + " s");
        shown.silence = silence.get();
    }
    const fwupgrade_custom_state_receiver_t receiver{&shown, print_state};
    error = irvos_fwupgrade_upgrade_firmware(context, bytes.data(), bytes.size(), &receiver);
    silence.reset();
    {
        std::lock_guard output(g_output_mutex);
        end_progress_line();
    }
    irvos_fwupgrade_context_destroy(context);
    if (error != IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        failed(error);
        tell_what_next(url, error);
        return 1;
    }
    std::printf("upgrade finished\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "package" && argc == 3) {
        return package(argv[2]);
    }
    if (command == "tracker" && argc == 3) {
        return tracker(argv[2]);
    }
    if (command == "upgrade" && argc == 4) {
        return upgrade(argv[2], argv[3], false);
    }
    if (command == "upgrade" && argc == 5 && std::string_view(argv[2]) == "--force") {
        return upgrade(argv[3], argv[4], true);
    }
    return usage();
}

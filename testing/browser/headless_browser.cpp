/*
 * Runs a page in a headless Chromium, follows its title and can save a picture of it. run_page
 * makes a temporary profile, starts a Browser on it and sends commands through Browser::call,
 * which writes JSON to one pipe and reads the answers from another. The first answer gives the
 * target id needed to attach, and the second gives the session id needed for title polling and the
 * screenshot, so a failed step makes the later ones be skipped. The browser must have ended before
 * its profile is deleted, which the inner block in run_page ensures.
 */
#include "testing/browser/headless_browser.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace irvos::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            // The unsigned cast in the test keeps UTF-8 bytes from 0x80 up out of this branch, as
            // they would be negative where char is signed.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The string value of the first `"key":"..."` in a message, unescaped (enough for titles,
// ids and base64).
std::optional<std::string> json_field(std::string_view message, std::string_view key) {
    // Matches compact JSON only, with no space around the colon. The opening quote is part of the
    // needle, so a number or object under the same key is passed over.
    const std::string needle = "\"" + std::string(key) + "\":\"";
    auto at = message.find(needle);
    if (at == std::string_view::npos) return std::nullopt;
    std::string out;
    for (size_t i = at + needle.size(); i < message.size(); ++i) {
        const char c = message[i];
        if (c == '"') return out;
        if (c == '\\' && i + 1 < message.size()) {
            const char e = message[++i];
            if (e == 'u' && i + 4 < message.size()) {
                const unsigned code = std::stoul(std::string(message.substr(i + 1, 4)), nullptr, 16);
                out += code < 0x80 ? static_cast<char>(code) : '?';
                i += 4;
            } else {
                // Other escapes yield the character itself, which is right for an escaped quote,
                // backslash or slash.
                out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
            }
        } else {
            out += c;
        }
    }
    // The message ended before the closing quote, so the partial value is dropped.
    return std::nullopt;
}

// Gathers six bits per character and emits a byte once eight are there. For "TWFu", T (19) and W
// (22) make 1238 in 12 bits; shifted right by 4 that is 77, the letter M, and 4 bits wait for the
// next character. Padding and line breaks are skipped, and leftover bits at the end are dropped.
std::string base64_decode(std::string_view text) {
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        int d;
        if (c >= 'A' && c <= 'Z') d = c - 'A';
        else if (c >= 'a' && c <= 'z') d = c - 'a' + 26;
        else if (c >= '0' && c <= '9') d = c - '0' + 52;
        else if (c == '+') d = 62;
        else if (c == '/') d = 63;
        else continue;
        value = (value << 6) | static_cast<unsigned>(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xff);
        }
    }
    return out;
}

// One browser process and its debugging pipe (messages end with a NUL byte).
class Browser {
public:
    Browser(const PageRun& run, const fs::path& profile, std::string& error) {
        int to_browser[2], from_browser[2];
        // Close-on-exec keeps these descriptors out of the executed browser, which gets its ends
        // as 3 and 4 instead.
        if (pipe2(to_browser, O_CLOEXEC) != 0 || pipe2(from_browser, O_CLOEXEC) != 0) {
            error = std::string("pipe: ") + std::strerror(errno);
            return;
        }
        std::vector<std::string> args = {settings::value(kChromiumSetting),
                                         "--headless",
                                         "--no-sandbox",
                                         "--disable-gpu",
                                         "--disable-quic",
                                         "--no-first-run",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--disable-dev-shm-usage",
                                         "--ignore-certificate-errors",
                                         "--window-size=800,600",
                                         "--remote-debugging-pipe",
                                         "--user-data-dir=" + profile.string()};
        args.insert(args.end(), run.extra_flags.begin(), run.extra_flags.end());
        args.push_back("about:blank");
        std::vector<char*> argv;
        // The pointers refer to the strings inside `args`, which must not change from here until
        // execvp.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string log = run.browser_log.empty() ? "/dev/null" : run.browser_log.string();

        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);  // the browser's helpers share its group, stopped with it
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
            }
            // fd 3: commands to the browser; fd 4: its answers. Moved above both first, so that
            // neither is overwritten by the other's move.
            const int in3 = fcntl(to_browser[0], F_DUPFD_CLOEXEC, 10);
            const int out4 = fcntl(from_browser[1], F_DUPFD_CLOEXEC, 10);
            // dup2 clears close-on-exec on the new descriptor, so 3 and 4 stay open across execvp
            // while the copies from 10 up are closed.
            if (in3 < 0 || out4 < 0 || dup2(in3, 3) < 0 || dup2(out4, 4) < 0) _exit(127);
            execvp(argv[0], argv.data());
            // Reached only when execvp fails. _exit ends the child without running the parent's
            // exit handlers or flushing its copied stdio buffers.
            _exit(127);
        }
        close(to_browser[0]);
        // With the parent's copy of the write end closed, read reports end of file once the
        // browser side has closed its own.
        close(from_browser[1]);
        to_ = to_browser[1];
        from_ = from_browser[0];
        if (pid_ < 0) error = std::string("fork: ") + std::strerror(errno);
    }

    ~Browser() {
        if (pid_ > 0) {
            std::string ignored;
            // Asks for an orderly exit first; the answer and any error are ignored because the
            // wait below decides what follows.
            call("Browser.close", "{}", {}, Clock::now() + std::chrono::seconds(2), ignored);
            if (!wait_exit(std::chrono::seconds(5))) {
                // The negative id signals the whole process group set up by setpgid; waitpid then
                // reaps the browser so that no zombie is left.
                kill(-pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
            kill(-pid_, SIGKILL);  // helpers that outlived the browser
        }
        if (to_ >= 0) close(to_);
        if (from_ >= 0) close(from_);
    }

    bool started() const { return pid_ > 0; }

    // Sends a command and returns its answer (empty on time-out or a closed pipe).
    std::string call(const std::string& method, const std::string& params, const std::string& session,
                     Clock::time_point deadline, std::string& error) {
        // Ids rise by one per command, which lets an answer be told from events and from late
        // answers to commands that timed out.
        const int id = ++last_id_;
        std::string message = "{\"id\":" + std::to_string(id) + ",\"method\":\"" + method + "\",\"params\":" + params;
        if (!session.empty()) message += ",\"sessionId\":" + json_string(session);
        message += "}";
        message.push_back('\0');
        size_t sent = 0;
        while (sent < message.size()) {
            // A pipe may take only part of the message, so the rest is sent in further rounds.
            const ssize_t n = write(to_, message.data() + sent, message.size() - sent);
            if (n <= 0) {
                error = "the browser's pipe is closed";
                return {};
            }
            sent += static_cast<size_t>(n);
        }
        // The comma after the number keeps id 1 from matching an answer to id 12. The match needs
        // the id to be the first field of the answer.
        const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
        for (;;) {
            // One read may bring several messages or half of one, so the buffer is searched before
            // more is read, and the remainder is kept for the next round or call.
            const auto end = buffer_.find('\0');
            if (end != std::string::npos) {
                std::string reply = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                if (reply.rfind(prefix, 0) == 0) {
                    // Counts as a failure only without a result field, since a result may itself
                    // contain a field named error.
                    if (reply.find("\"error\":") != std::string::npos && reply.find("\"result\":") == std::string::npos) {
                        error = method + ": " + reply;
                        return {};
                    }
                    return reply;
                }
                continue;  // an event
            }
            // Checked only when no complete message is buffered, so an answer already received is
            // returned even after the deadline.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                error = method + ": no answer in time";
                return {};
            }
            pollfd p{from_, POLLIN, 0};
            const int r = poll(&p, 1, static_cast<int>(left));
            if (r < 0 && errno == EINTR) continue;
            // A poll time-out also loops back, and the deadline check above then reports it.
            if (r <= 0) continue;
            char chunk[65536];
            const ssize_t n = read(from_, chunk, sizeof chunk);
            if (n <= 0) {
                error = "the browser ended";
                return {};
            }
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

private:
    // Polls every 20 ms because waitpid has no time limit of its own. True means the browser has
    // been reaped and must not be waited for again.
    bool wait_exit(std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) return true;
            usleep(20000);
        }
        return false;
    }

    // Stays -1 when the pipes or the fork fail, and the destructor then sends no command or
    // signal.
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    int last_id_ = 0;
    std::string buffer_;
};

}  // namespace

bool browser_available() {
    const std::string program = settings::value(kChromiumSetting);
    // A name with a slash is used as a path without searching PATH, the same rule execvp follows
    // when the browser is started.
    if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
    while (!dirs.empty()) {
        const auto colon = dirs.find(':');
        // For the last directory `colon` is npos, and substr then takes all that is left.
        const fs::path candidate = fs::path(std::string(dirs.substr(0, colon))) / program;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return false;
}

PageResult run_page(const PageRun& run) {
    PageResult result;
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char pattern[] = "/tmp/irvos-browser-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        result.error = std::string("mkdtemp: ") + std::strerror(errno);
        return result;
    }
    const fs::path profile = pattern;
    {
        Browser browser(run, profile, result.error);
        // One deadline covers creating the page, attaching and title polling together; it does not
        // restart for each command.
        const auto deadline = Clock::now() + run.timeout;
        std::string target, session;
        if (browser.started() && result.error.empty()) {
            const auto created = browser.call("Target.createTarget", "{\"url\":" + json_string(run.url) + "}", {},
                                              deadline, result.error);
            // A failed call returns an empty answer, which leaves the target empty and skips the
            // steps that depend on it.
            target = json_field(created, "targetId").value_or("");
        }
        if (!target.empty()) {
            const auto attached = browser.call("Target.attachToTarget",
                                               "{\"targetId\":" + json_string(target) + ",\"flatten\":true}", {},
                                               deadline, result.error);
            session = json_field(attached, "sessionId").value_or("");
        }
        // If time runs out between two polls, the loop ends with `done` false and no error text,
        // and the last title seen is kept.
        while (!session.empty() && !result.done && Clock::now() < deadline) {
            const auto answer = browser.call("Runtime.evaluate", "{\"expression\":\"document.title\"}", session,
                                             deadline, result.error);
            if (answer.empty()) break;
            result.title = json_field(answer, "value").value_or("");
            // Compares beginnings, so a done title "PASS" also accepts "PASS 12".
            for (const auto& done : run.done_titles) result.done = result.done || result.title.rfind(done, 0) == 0;
            if (!result.done) usleep(100000);
        }
        // Taken even when the page never reached a done title, with ten seconds of its own because
        // the shared deadline may be used up.
        if (!session.empty() && !run.screenshot.empty()) {
            std::string shot_error;
            const auto shot = browser.call("Page.captureScreenshot", "{\"format\":\"png\"}", session,
                                           Clock::now() + std::chrono::seconds(10), shot_error);
            if (auto data = json_field(shot, "data")) {
                std::error_code ec;
                // A failure here is not reported directly; the stream then fails to open and
                // `screenshot_saved` stays false.
                fs::create_directories(run.screenshot.parent_path(), ec);
                std::ofstream out(run.screenshot, std::ios::binary | std::ios::trunc);
                const std::string png = base64_decode(*data);
                out.write(png.data(), static_cast<std::streamsize>(png.size()));
                result.screenshot_saved = out.good() && !png.empty();
            } else if (result.error.empty()) {
                // Reported only when no earlier error is stored, so the first cause is not
                // overwritten.
                result.error = shot_error;
            }
        }
    }
    std::error_code ec;
    // The error-code form does not throw on a file that cannot be removed, so the result is still
    // returned.
    fs::remove_all(profile, ec);
    return result;
}

}  // namespace irvos::testing

// The update check over libcurl: one easy handle per check, on a thread of its own.
#include "platform/softwareupdate/software_update.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

namespace irvos::softwareupdate {

const settings::Setting kFeedSetting{
    "update_feed", "IRVOS_UPDATE_FEED", "",
    "address of the software-update feed that the menu-bar application checks; empty: no update checks"};

namespace {

// A feed is a few lines; anything bigger is not one.
constexpr size_t kMaxFeedBytes = 64 * 1024;

struct UrlHandle {
    UrlHandle() : url(curl_url()) {}
    ~UrlHandle() { curl_url_cleanup(url); }
    CURLU* url;
};

struct EasyHandle {
    EasyHandle() : easy(curl_easy_init()) {}
    ~EasyHandle() { curl_easy_cleanup(easy); }
    CURL* easy;
};

std::string urlPart(CURLU* url, CURLUPart which) {
    char* part = nullptr;
    if (curl_url_get(url, which, &part, 0) != CURLUE_OK || part == nullptr) {
        return {};
    }
    std::string text(part);
    curl_free(part);
    return text;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Compares the whole host, so 127.0.0.1.example.com doesn't pass. Expects lower case; curl hands
// out IPv6 hosts with their brackets.
bool isLoopbackHost(const std::string& host) {
    return host == "127.0.0.1" || host == "[::1]" || host == "::1" || host == "localhost";
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// libcurl hands the body over in pieces, and a return value other than the piece's size fails the
// transfer. The limit is tested before appending: with 65000 bytes held, a piece of 600 would make
// 65600, over 65536, and is refused whole.
size_t collect(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    const size_t bytes = size * count;
    if (body->size() + bytes > kMaxFeedBytes) {
        return 0;  // ends the transfer with a write error
    }
    body->append(data, bytes);
    return bytes;
}

// libcurl calls this during the transfer, about once a second when nothing moves, which bounds how
// long a cancelled fetch goes on. user is null when checkFeed got no cancel flag.
int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancel = static_cast<const std::atomic<bool>*>(user);
    return cancel != nullptr && cancel->load() ? 1 : 0;  // non-zero aborts the transfer
}

// Checks may start on several threads at once; call_once makes the others wait until the global
// set-up is done.
void initializeCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CheckResult failed(std::string error) {
    CheckResult result;
    result.kind = CheckResult::Kind::failed;
    result.error = std::move(error);
    return result;
}

}  // namespace

// Cuts the text at each dot; the last part ends at text.size(). "2.1." fails because the part
// after the last dot is empty, and "1.2.3.4.5" fails on its fifth number.
std::optional<std::vector<unsigned long>> parseVersion(const std::string& text) {
    std::vector<unsigned long> numbers;
    size_t start = 0;
    while (true) {
        const size_t end = std::min(text.find('.', start), text.size());
        const std::string part = text.substr(start, end - start);
        // Nine digits, at most 999999999, fit even a 32-bit unsigned long, so stoul below can't
        // throw.
        if (part.empty() || part.size() > 9 ||
            !std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
            return std::nullopt;
        }
        numbers.push_back(std::stoul(part));
        if (numbers.size() > 4) {
            return std::nullopt;
        }
        if (end == text.size()) {
            return numbers;
        }
        start = end + 1;
    }
}

// Goes from the first number on and stops at the first difference: 2.10.0 against 2.9.9 is settled
// by 10 > 9. For 2.1 against 2.1.0 the third number on the left reads as 0, so they are equal.
int compareVersions(const std::vector<unsigned long>& a, const std::vector<unsigned long>& b) {
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const unsigned long left = i < a.size() ? a[i] : 0;
        const unsigned long right = i < b.size() ? b[i] : 0;
        if (left != right) {
            return left < right ? -1 : 1;
        }
    }
    return 0;
}

// Lets curl's own parser split the address, so this check and the later fetch agree on the host.
// reason must not be null and is written only on refusal.
bool isAllowedFeedAddress(const std::string& address, std::string* reason) {
    UrlHandle handle;
    if (handle.url == nullptr ||
        curl_url_set(handle.url, CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        *reason = "not a URL";
        return false;
    }
    const std::string scheme = lower(urlPart(handle.url, CURLUPART_SCHEME));
    const std::string host = lower(urlPart(handle.url, CURLUPART_HOST));
    if (scheme == "https" || scheme == "file") {
        return true;
    }
    if (scheme == "http" && isLoopbackHost(host)) {
        return true;
    }
    *reason = scheme == "http" ? "plain http is only allowed to this computer" : "unsupported scheme " + scheme;
    return false;
}

// The first version line decides: an invalid one ends the search even if a valid one follows.
// Other keys and lines without = are skipped.
std::optional<std::string> parseFeed(const std::string& body, std::string* reason) {
    std::istringstream lines(body);
    for (std::string line; std::getline(lines, line);) {
        line = trim(line);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string::npos || trim(line.substr(0, equals)) != "version") {
            continue;
        }
        const std::string version = trim(line.substr(equals + 1));
        if (!parseVersion(version)) {
            *reason = "the feed lists an invalid version";
            return std::nullopt;
        }
        return version;
    }
    *reason = "the feed lists no version";
    return std::nullopt;
}

// What needs no network comes first, so a refused address or a bad running version sends no
// request.
CheckResult checkFeed(const std::string& address, const std::string& currentVersion,
                      std::chrono::milliseconds timeout, const std::atomic<bool>* cancel) {
    std::string reason;
    if (!isAllowedFeedAddress(address, &reason)) {
        return failed("refused feed address " + address + ": " + reason);
    }
    const auto current = parseVersion(currentVersion);
    if (!current) {
        return failed("invalid running version " + currentVersion);
    }
    initializeCurlOnce();
    EasyHandle handle;
    if (handle.easy == nullptr) {
        return failed("no transfer handle");
    }
    std::string body;
    char error[CURL_ERROR_SIZE] = {};
    const long timeoutMs = static_cast<long>(timeout.count());
    CURL* easy = handle.easy;
    curl_easy_setopt(easy, CURLOPT_URL, address.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https,http,file");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // a redirect could leave the allowed addresses
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Turns HTTP statuses from 400 up into errors, so that an error page is not parsed as a feed.
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeoutMs);
    // Connecting gets at most 10 seconds of the whole: a timeout of 30000 gives 10000, one of 300
    // gives 300.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, std::min(timeoutMs, 10000L));
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxFeedBytes));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
    // progress is called only with this set to 0, so cancelling depends on it.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, cancel);
    if (address.rfind("http://", 0) == 0) {
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");  // loopback stays on this computer
    }
    const CURLcode code = curl_easy_perform(easy);
    if (code != CURLE_OK) {
        return failed(error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code)));
    }
    const auto listed = parseFeed(body, &reason);
    if (!listed) {
        return failed(reason);
    }
    CheckResult result;
    result.version = *listed;
    // parseFeed returns only text that parseVersion accepts, so the dereference holds. A feed
    // older than the running version counts as upToDate too.
    result.kind = compareVersions(*parseVersion(*listed), *current) > 0 ? CheckResult::Kind::newer
                                                                        : CheckResult::Kind::upToDate;
    return result;
}

Updater::Updater(std::string currentVersion, Report report, std::chrono::milliseconds timeout)
    : currentVersion_(std::move(currentVersion)), report_(std::move(report)), timeout_(timeout) {
    if (!settings::is_off(kFeedSetting)) {
        feedAddress_ = settings::value(kFeedSetting);
    }
}

std::optional<std::string> Updater::feedAddress() const {
    std::lock_guard lock(mutex_);
    return feedAddress_;
}

void Updater::setFeedAddress(std::optional<std::string> address) {
    std::lock_guard lock(mutex_);
    feedAddress_ = std::move(address);
}

// The flag is set before joining so that running fetches abort. The workers are moved out first,
// because a report still running may call feedAddress() and need mutex_ while this thread waits.
Updater::~Updater() {
    cancelled_ = true;
    std::vector<Worker> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (Worker& worker : workers) {
        worker.thread.join();
    }
}

void Updater::checkInBackground() { check(false); }

void Updater::checkOnRequest() { check(true); }

void Updater::check(bool onRequest) {
    // feedAddress() locks mutex_, which isn't recursive, so this comes before the lock below.
    const std::optional<std::string> address = feedAddress();
    if (!address) {
        if (onRequest) {
            CheckResult result = failed("no update feed is set");
            result.onRequest = true;
            report_(result);
        }
        return;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Has its own copy of the address but uses this, so the destructor must join. done is set
    // last, after the report has returned.
    auto work = [this, address = *address, done, onRequest] {
        CheckResult result = checkFeed(address, currentVersion_, timeout_, &cancelled_);
        result.onRequest = onRequest;
        report_(result);
        *done = true;
    };
    std::lock_guard lock(mutex_);
    // Finished workers no longer need mutex_, so joining them under the lock is short. The join
    // comes before the removal because a joinable thread must not be destroyed or assigned over.
    std::erase_if(workers_, [](Worker& worker) {
        if (!*worker.done) return false;
        worker.thread.join();
        return true;
    });
    try {
        workers_.push_back({std::thread(std::move(work)), done});
    } catch (const std::system_error& error) {
        CheckResult result = failed(std::string("no thread for the check: ") + error.what());
        result.onRequest = onRequest;
        report_(result);
    }
}

}  // namespace irvos::softwareupdate

// A program as a research program would be, run by research_process_test: it loads the libraries by
// their file names and reports on standard output what it saw; its exit status tells the test how it
// went. It links none of the libraries' code itself.
//
//   research_process_probe two <kit-first|research-first> <libVeyraClientKit.so> <libirvos_research.so> <url>
//     Loads both libraries (RTLD_GLOBAL, in that order), prints each one's client version and the
//     one the research layer reports, then streams gaze from the tracker at <url> through each.
//   research_process_probe exit <log|gaze|time_sync|stream_error|notification> <libirvos_research.so> <url>
//     Calls exit(0) from the first call of that callback; status 3 (and why) when the program has
//     not ended 30 s later.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "research/irvos_research.h"
#include "research/qalvo.h"
#include "src/api/irvos.h"

namespace {

// The longest wait for samples or for a callback. process_test.cpp reads an exit run for 45 s, so
// this has to stay below that for the probe's own verdict, status 3 and its reason, to come out
// before the run is given up.
constexpr auto kPatience = std::chrono::seconds(30);

// std::_Exit runs no exit handlers or static destructors, so the shutdown code of a loaded library
// can neither hang the probe here nor change status 2. It need not flush stdio either, hence the
// explicit fflush before it.
[[noreturn]] void fail(const std::string& why) {
    std::printf("failed: %s\n", why.c_str());
    std::fflush(stdout);
    std::_Exit(2);
}

// Looks the name up through one library's handle, which is how two libraries exporting the same
// function name are told apart. Callers give the type as decltype(&function), which is not
// evaluated and so leaves no link-time reference to the library.
template <typename Function>
Function bind(void* library, const char* name) {
    void* found = dlsym(library, name);
    if (found == nullptr) {
        fail(std::string("no ") + name);
    }
    return reinterpret_cast<Function>(found);
}

// RTLD_NOW makes an unresolved function fail here rather than at its first call. RTLD_GLOBAL
// offers the library's symbols to libraries loaded after it, which is why the order of two loads
// can matter. The handle is never closed, so bound functions stay valid until the process ends.
void* load(const char* path) {
    void* library = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
    if (library == nullptr) {
        fail(std::string("dlopen: ") + dlerror());
    }
    return library;
}

// Looks at the count before the clock, so a count already reached answers true at once. The steady
// clock keeps the deadline unaffected by changes to the system time.
bool wait_until(const std::atomic<int>& count, int wanted) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (count.load() < wanted) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The parts 2, 1, 0 and 2539 give "2.1.0.2539", the form process_test.cpp compares against.
std::string text_of(int32_t major, int32_t minor, int32_t revision, int32_t build) {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(revision) + "." +
           std::to_string(build);
}

// The callbacks are lambdas without captures, as C function pointers require, so they count in
// globals. They are atomic because the main thread only sleeps and reads while it waits for
// research samples.
std::atomic<int> research_samples{0};
std::atomic<int> kit_samples{0};

// Hands back a tracker only after an OK status, since fail() does not return; callers need no
// check of their own.
IrvosResearchEyeTracker research_tracker(void* research, const char* url) {
    auto get = bind<decltype(&irvos_research_get_eyetracker)>(research, "irvos_research_get_eyetracker");
    IrvosResearchEyeTracker tracker = nullptr;
    const IrvosResearchStatus status = get(url, &tracker);
    if (status != QALVO_STATUS_OK) {
        fail("irvos_research_get_eyetracker answered " + std::to_string(status));
    }
    return tracker;
}

// The lines printed here are compared word for word, in this order, by process_test.cpp. Status 0
// says only that the run reached its end: a stream without enough samples shows as "silent" in the
// text.
int two_runtimes(bool kit_first, const char* kit_path, const char* research_path, const char* url) {
    void* kit = nullptr;
    void* research = nullptr;
    if (kit_first) {
        kit = load(kit_path);
        research = load(research_path);
    } else {
        research = load(research_path);
        kit = load(kit_path);
    }
    // Both libraries are asked for the same function name, each through its own handle, so the two
    // lines differ only if each handle leads to its own build.
    for (const auto& [name, library] : {std::pair{"kit", kit}, std::pair{"research", research}}) {
        irvos_version_t version{};
        if (bind<decltype(&irvos_get_api_version)>(library, "irvos_get_api_version")(&version) != IRVOS_ERROR_NO_ERROR) {
            fail(std::string(name) + ": irvos_get_api_version");
        }
        std::printf("%s client %s\n", name, text_of(version.major, version.minor, version.revision, version.build).c_str());
    }
    // Asks which client the research layer itself reaches. If its inner calls were bound to the
    // kit's symbols of the same name, this line would show the kit's version although the line
    // above is right.
    IrvosResearchSDKVersion used{};
    if (bind<decltype(&qalvo_get_vy_api_version)>(research, "qalvo_get_vy_api_version")(&used) != QALVO_STATUS_OK) {
        fail("qalvo_get_vy_api_version");
    }
    std::printf("research layer uses client %s\n", text_of(used.major, used.minor, used.revision, used.build).c_str());
    std::fflush(stdout);

    // The research stream starts first and keeps running while the kit is set up and pumped, so
    // both runtimes are active in one process.
    IrvosResearchEyeTracker tracker = research_tracker(research, url);
    auto subscribe = bind<decltype(&irvos_research_subscribe_to_gaze_data)>(research, "irvos_research_subscribe_to_gaze_data");
    if (subscribe(tracker, [](IrvosResearchGazeData*, void*) { research_samples.fetch_add(1); }, nullptr) != QALVO_STATUS_OK) {
        fail("research gaze subscription");
    }

    irvos_api_t* api = nullptr;
    irvos_device_t* device = nullptr;
    // The device is created from the api, so the || matters: a failed first call keeps the second
    // from running with a null api.
    if (bind<decltype(&irvos_api_create)>(kit, "irvos_api_create")(&api, nullptr, nullptr) != IRVOS_ERROR_NO_ERROR ||
        bind<decltype(&irvos_device_create)>(kit, "irvos_device_create")(api, url, &device) != IRVOS_ERROR_NO_ERROR) {
        fail("kit device");
    }
    auto gaze_point = bind<decltype(&irvos_gaze_point_subscribe)>(kit, "irvos_gaze_point_subscribe");
    if (gaze_point(device, [](const irvos_gaze_point_t*, void*) { kit_samples.fetch_add(1); }, nullptr) !=
        IRVOS_ERROR_NO_ERROR) {
        fail("kit gaze subscription");
    }
    auto wait = bind<decltype(&irvos_wait_for_callbacks)>(kit, "irvos_wait_for_callbacks");
    auto process = bind<decltype(&irvos_device_process_callbacks)>(kit, "irvos_device_process_callbacks");
    // Kit samples come in through this loop on the main thread. The result of wait is not looked
    // at, so a round that brings nothing simply goes on to the next until 20 samples or the
    // deadline.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (kit_samples.load() < 20 && std::chrono::steady_clock::now() < deadline) {
        wait(nullptr, 1, &device);
        process(device);
    }
    std::printf("kit gaze %s\n", kit_samples.load() >= 20 ? "streams" : "silent");
    // Research samples were counted during the kit loop too, so this may answer without waiting.
    std::printf("research gaze %s\n", wait_until(research_samples, 20) ? "streams" : "silent");
    std::fflush(stdout);
    // The device goes before the api it was created from.
    bind<decltype(&irvos_device_destroy)>(kit, "irvos_device_destroy")(device);
    bind<decltype(&irvos_api_destroy)>(kit, "irvos_api_destroy")(api);
    return 0;
}

// Tells the two failures apart after the wait: a callback that came but whose exit() hung, and one
// that never came.
std::atomic<bool> called{false};

// The flag is set first because std::exit does not return. Exit handlers and static destructors
// then run on the thread that made the callback, inside the library's own call.
void leave(void) {
    called.store(true);
    std::exit(0);
}

// Success never returns from here: leave() ends the process with status 0. A failed setup ends
// with 2, and a wait that runs out with 3.
int exit_from_callback(const std::string& which, const char* research_path, const char* url) {
    void* research = load(research_path);
    if (which == "log") {
        auto logging = bind<decltype(&irvos_research_logging_subscribe)>(research, "irvos_research_logging_subscribe");
        if (logging([](int64_t, int32_t, int32_t, const char*) { leave(); }) != QALVO_STATUS_OK) {
            fail("log receiver");
        }
        // Its connection is logged; the receiver may end the program before the answer comes.
        IrvosResearchEyeTracker tracker = nullptr;
        // Called directly instead of through research_tracker(), so an error answer does not end
        // the run with status 2; the wait below decides.
        bind<decltype(&irvos_research_get_eyetracker)>(research, "irvos_research_get_eyetracker")(url, &tracker);
    } else {
        IrvosResearchEyeTracker tracker = research_tracker(research, url);
        IrvosResearchStatus status = QALVO_STATUS_FATAL_ERROR;
        if (which == "gaze") {
            status = bind<decltype(&irvos_research_subscribe_to_gaze_data)>(research, "irvos_research_subscribe_to_gaze_data")(
                tracker, [](IrvosResearchGazeData*, void*) { leave(); }, nullptr);
        } else if (which == "time_sync") {
            status = bind<decltype(&irvos_research_subscribe_to_time_synchronization_data)>(
                research, "irvos_research_subscribe_to_time_synchronization_data")(
                tracker, [](IrvosResearchTimeSynchronizationData*, void*) { leave(); }, nullptr);
        } else if (which == "stream_error") {
            status = bind<decltype(&irvos_research_subscribe_to_stream_errors)>(research, "irvos_research_subscribe_to_stream_errors")(
                tracker, [](IrvosResearchStreamErrorData*, void*) { leave(); }, nullptr);
            // This kind is triggered by the probe: once subscribed, it reports an error itself,
            // and that should reach the receiver.
            if (status == QALVO_STATUS_OK) {
                status = bind<decltype(&qalvo_report_stream_error)>(research, "qalvo_report_stream_error")(tracker, "bye");
            }
        } else if (which == "notification") {
            status = bind<decltype(&irvos_research_subscribe_to_notifications)>(research, "irvos_research_subscribe_to_notifications")(
                tracker, [](IrvosResearchNotification*, void*) { leave(); }, nullptr);
            // Entering calibration mode is what prompts the notification, so the subscription has
            // to be in place before it.
            if (status == QALVO_STATUS_OK) {
                status = bind<decltype(&irvos_research_screen_based_calibration_enter_calibration_mode)>(
                    research, "irvos_research_screen_based_calibration_enter_calibration_mode")(tracker);
            }
        } else {
            fail("no such callback: " + which);
        }
        if (status != QALVO_STATUS_OK) {
            fail(which + " answered " + std::to_string(status));
        }
    }
    // When the callback runs on another thread, its exit() ends the process during this sleep.
    // Waking up means that it did not.
    std::this_thread::sleep_for(kPatience);
    if (called.load()) {
        std::printf("exit() from the %s callback did not end the program\n", which.c_str());
    } else {
        std::printf("no %s callback came\n", which.c_str());
    }
    std::fflush(stdout);
    // An exit() may still be stuck on another thread, and calling it a second time is undefined,
    // so std::_Exit is used.
    std::_Exit(3);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "two" && argc == 6) {
        // Any word other than "kit-first" loads the research library first.
        return two_runtimes(std::strcmp(argv[2], "kit-first") == 0, argv[3], argv[4], argv[5]);
    }
    if (mode == "exit" && argc == 5) {
        return exit_from_callback(argv[2], argv[3], argv[4]);
    }
    std::fprintf(stderr, "usage: %s two <kit-first|research-first> <kit> <research> <url> | exit <callback> <research> <url>\n",
                 argv[0]);
    return 64;
}

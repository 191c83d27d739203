/* irvos_research_example: finds the trackers, takes the first one and prints its left eye's gaze
 * point on the display area ("x,y", normalized) twice a second until it is stopped. Nothing is
 * printed before the first sample arrives. */
#include <errno.h>
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "research/irvos_research.h"

enum { kBacktraceFrames = 10 };

/* The latest sample, written by the gaze callback on the library's pump thread and read by the
 * printing loop; the lock keeps a printed pair from mixing two samples. */
typedef struct LatestSample {
    pthread_mutex_t lock;
    int received;
    IrvosResearchGazeData data;
} LatestSample;

static void gaze_data_callback(IrvosResearchGazeData* gaze_data, void* user_data) {
    LatestSample* latest = (LatestSample*)user_data;
    pthread_mutex_lock(&latest->lock);
    memcpy(&latest->data, gaze_data, sizeof latest->data);
    latest->received = 1;
    pthread_mutex_unlock(&latest->lock);
}

static void sleep_ms(long milliseconds) {
    struct timespec left = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

/* Writes all of `text` with write(2) only. */
static void write_all(int fd, const char* text, size_t length) {
    while (length > 0) {
        const ssize_t written = write(fd, text, length);
        if (written <= 0) {
            return;
        }
        text += written;
        length -= (size_t)written;
    }
}

/* The crash handler: only async-signal-safe calls. */
static void handler(int signal_number) {
    void* frames[kBacktraceFrames];
    char line[64] = "Error: signal ";
    size_t length = strlen(line);
    char digits[12];
    size_t count = 0;
    unsigned value = (unsigned)signal_number;
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0 && count < sizeof digits);
    while (count > 0) {
        line[length++] = digits[--count];
    }
    line[length++] = ':';
    line[length++] = '\n';
    write_all(STDERR_FILENO, line, length);
    const int depth = backtrace(frames, kBacktraceFrames);
    backtrace_symbols_fd(frames, depth, STDERR_FILENO);
    _exit(1);
}

/* Subscribes and prints; returns only when the subscription fails. */
static IrvosResearchStatus gaze_data_example(IrvosResearchEyeTracker eyetracker) {
    static LatestSample latest = {.lock = PTHREAD_MUTEX_INITIALIZER};
    const IrvosResearchStatus status = irvos_research_subscribe_to_gaze_data(eyetracker, gaze_data_callback, &latest);
    if (status != QALVO_STATUS_OK) {
        return status;
    }
    for (;;) {
        sleep_ms(500);
        pthread_mutex_lock(&latest.lock);
        const int received = latest.received;
        const double x = latest.data.left_eye.gaze_point_on_display_area.x;
        const double y = latest.data.left_eye.gaze_point_on_display_area.y;
        pthread_mutex_unlock(&latest.lock);
        if (received) {
            printf("%f,%f\n", x, y);
            fflush(stdout);
        }
    }
}

int main(void) {
    /* backtrace() loads its unwinder on first use; do that now, not inside the handler. */
    void* warm_up[1];
    (void)backtrace(warm_up, 1);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, NULL);

    IrvosResearchEyeTrackers* eyetrackers = NULL;
    const IrvosResearchStatus found = irvos_research_find_all_eyetrackers(&eyetrackers);
    if (found != QALVO_STATUS_OK) {
        printf("Finding trackers failed. Error: %d\n", found);
        fflush(stdout);
        return found;
    }
    if (eyetrackers->count == 0) {
        irvos_research_free_eyetrackers(eyetrackers);
        printf("No eye trackers found.\n");
        fflush(stdout);
        return 1;
    }
    const IrvosResearchEyeTracker eyetracker = eyetrackers->eyetrackers[0];
    irvos_research_free_eyetrackers(eyetrackers);  /* the handle stays valid while the library runs */

    const IrvosResearchStatus subscribed = gaze_data_example(eyetracker);
    fprintf(stderr, "Subscribing to gaze data failed. Error: %d\n", subscribed);
    return subscribed;
}

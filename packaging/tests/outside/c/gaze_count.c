/* An application in C on an installed client runtime (built with pkg-config): it opens the
 * tracker at URL, reads its serial number and counts COUNT gaze points.
 *
 *   gaze_count_c URL COUNT
 *
 * Prints "tracker <serial number>" and "<COUNT> gaze points"; exit 0 when both worked, 1
 * otherwise, 2 for a bad command line. */
#include <irvos.h>
#include <stdio.h>
#include <stdlib.h>

static void count_point(const irvos_gaze_point_t* point, void* user_data) {
    (void)point;
    ++*(int*)user_data;
}

static int fail(const char* what, irvos_error_t error) {
    fprintf(stderr, "gaze_count_c: %s: %s\n", what, irvos_error_message(error));
    return 1;
}

static int count_gaze(irvos_device_t* device, int wanted) {
    irvos_device_info_t info;
    irvos_error_t error = irvos_get_device_info(device, &info);
    if (error != IRVOS_ERROR_NO_ERROR) return fail("irvos_get_device_info", error);
    printf("tracker %s\n", info.serial_number);
    int points = 0;
    error = irvos_gaze_point_subscribe(device, count_point, &points);
    if (error != IRVOS_ERROR_NO_ERROR) return fail("irvos_gaze_point_subscribe", error);
    /* Each wait lasts at most 100 ms: 100 rounds without the points is a failure. */
    for (int round = 0; points < wanted && round < 100 + 10 * wanted; ++round) {
        irvos_wait_for_callbacks(NULL, 1, &device);
        error = irvos_device_process_callbacks(device);
        if (error != IRVOS_ERROR_NO_ERROR) return fail("irvos_device_process_callbacks", error);
    }
    irvos_gaze_point_unsubscribe(device);
    printf("%d gaze points\n", points < wanted ? points : wanted);
    return points >= wanted ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc != 3 || atoi(argv[2]) < 1) {
        fprintf(stderr, "usage: gaze_count_c URL COUNT\n");
        return 2;
    }
    irvos_api_t* api = NULL;
    irvos_error_t error = irvos_api_create(&api, NULL, NULL);
    if (error != IRVOS_ERROR_NO_ERROR) return fail("irvos_api_create", error);
    irvos_device_t* device = NULL;
    error = irvos_device_create(api, argv[1], &device);
    if (error != IRVOS_ERROR_NO_ERROR) {
        irvos_api_destroy(api);
        return fail(argv[1], error);
    }
    const int status = count_gaze(device, atoi(argv[2]));
    irvos_device_destroy(device);
    irvos_api_destroy(api);
    return status;
}

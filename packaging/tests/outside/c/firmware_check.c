/* A research program in C on an installed research SDK (built with pkg-config): it asks the
 * tracker at ADDRESS whether the firmware package in PACKAGE fits it, which needs the firmware
 * upgrade library installed beside the research library.
 *
 *   firmware_check ADDRESS PACKAGE
 *
 * Prints "compatible <0|1> comparison <n> tracker <version> package <version>"; exit 0 when the
 * check answered, 1 otherwise (the status on standard error), 2 for a bad command line. */
#include <irvos_research.h>
#include <stdio.h>
#include <stdlib.h>

/* The whole file in memory; NULL when it cannot be read or is empty. */
static unsigned char* read_package(const char* path, size_t* size) {
    FILE* file = fopen(path, "rb");
    if (file == NULL) return NULL;
    unsigned char* bytes = NULL;
    size_t used = 0;
    size_t capacity = 0;
    for (;;) {
        if (used == capacity) {
            capacity = capacity == 0 ? 4096 : capacity * 2;
            unsigned char* grown = realloc(bytes, capacity);
            if (grown == NULL) break;
            bytes = grown;
        }
        const size_t got = fread(bytes + used, 1, capacity - used, file);
        used += got;
        if (got == 0) break;
    }
    const int failed = ferror(file) || used == 0;
    fclose(file);
    if (failed) {
        free(bytes);
        return NULL;
    }
    *size = used;
    return bytes;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: firmware_check ADDRESS PACKAGE\n");
        return 2;
    }
    size_t size = 0;
    unsigned char* package = read_package(argv[2], &size);
    if (package == NULL) {
        fprintf(stderr, "firmware_check: cannot read %s\n", argv[2]);
        return 1;
    }
    IrvosResearchEyeTracker tracker = NULL;
    IrvosResearchStatus status = irvos_research_get_eyetracker(argv[1], &tracker);
    if (status != 0) {
        fprintf(stderr, "firmware_check: %s: status %d\n", argv[1], (int)status);
        free(package);
        return 1;
    }
    IrvosResearchFirmwareCompatibility record = {0};
    status = irvos_research_check_firmware_package_compatibility(tracker, package, size, &record);
    free(package);
    if (status != 0) {
        fprintf(stderr, "firmware_check: the check answered status %d\n", (int)status);
        return 1;
    }
    printf("compatible %d comparison %d tracker %s package %s\n", (int)record.compatible,
           (int)record.version_comparison, record.current_firmware_version, record.package_firmware_version);
    return 0;
}

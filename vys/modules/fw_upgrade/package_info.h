/* The firmware package reader. A package ("*.irvospkg") is the magic "UPKG", a three-digit
 * format version and a 268-byte header, then records back to back up to its end: key and value
 * records (type 1) for "generation", "firmware" and "platformtype", and the firmware image
 * (type 2). Numbers are unsigned 32-bit big-endian. Layout: docs/firmware-upgrade.md. */
#ifndef IRVOS_VYS_MODULES_FW_UPGRADE_PACKAGE_INFO_H
#define IRVOS_VYS_MODULES_FW_UPGRADE_PACKAGE_INFO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PACKAGE_HEADER_SIZE 268
#define PACKAGE_TEXT_SIZE 128

typedef struct package_info {
    uint8_t header[PACKAGE_HEADER_SIZE]; /* a copy of the package's first bytes */
    const uint8_t* image;                /* inside the caller's package bytes; null when none */
    size_t image_size;
    char platform_type[PACKAGE_TEXT_SIZE]; /* NUL-terminated; empty when the package has none */
    char generation[PACKAGE_TEXT_SIZE];
    char firmware_version[PACKAGE_TEXT_SIZE];
} package_info;

/* 0 when the package was read; -1 when it is not a package (too short, wrong magic) or is
 * damaged, and then no field is meaningful. Nothing is copied or allocated: the package bytes
 * must stay in place as long as `info->image` is used. */
int32_t get_package_info(const void* package, size_t size, package_info* info);

#ifdef __cplusplus
}
#endif

#endif

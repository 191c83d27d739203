/* The check that a platform module carries a valid detached signature made with the release key:
 * an RSA signature with SHA-256 over the whole module file, stored as base64 text (no line
 * breaks, no header) in a signature file beside it. */
#ifndef IRVOS_VYS_SRC_SECURITY_SIGNATURE_H
#define IRVOS_VYS_SRC_SECURITY_SIGNATURE_H

#include "vys/src/engine_log/vys_log.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when the signature in signature_path verifies the file at library_path against the release
 * key, -1 in every other case (each failure logged at warning level through `log`). */
int vy_security_verify_binary(vys_custom_log_t log, const char* library_path, const char* signature_path);

#ifdef __cplusplus
}
#endif

#endif

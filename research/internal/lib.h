/* Loading a library at run time. Only an absolute path to a regular file in a folder that no one
 * but its owner (root or the running user) can change is loaded; the file is checked and mapped
 * through one open descriptor, with every symbol bound at once and none offered to later loads. */
#ifndef IRVOS_RESEARCH_INTERNAL_LIB_H
#define IRVOS_RESEARCH_INTERNAL_LIB_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct irvos_lib_t irvos_lib_t;

/* The loaded library, or null (a relative path, a file others may change, a loader failure). */
irvos_lib_t* irvos_lib_load(const char* path);
/* The function `name` of the library; null for a null library or name, or a missing function. */
void* irvos_lib_function(irvos_lib_t* library, const char* name);
/* Unloads the library; null tolerated. */
void irvos_lib_free(irvos_lib_t* library);

#ifdef __cplusplus
}

#include <string>

/* irvos_lib_load, telling why a library was not loaded. */
irvos_lib_t* irvos_lib_load_explained(const char* path, std::string* reason);
#endif

#endif

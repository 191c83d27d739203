// Marks what libirvos_libc exports; everything else in the library is hidden.
#pragma once

#define IRVOS_LIBC_API __attribute__((visibility("default")))

// Marks what libirvos_osal exports; everything else in the library is hidden.
#pragma once

#define IRVOS_OSAL_API __attribute__((visibility("default")))

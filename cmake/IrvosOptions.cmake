# Build options shared by every target.

option(IRVOS_BUILD_TESTS "Build the GoogleTest suites" ON)
option(IRVOS_BUILD_BENCH "Build the Google Benchmark programs under bench/" ON)
option(IRVOS_FUZZ "Build only the libFuzzer targets (needs clang)" OFF)
option(IRVOS_WERROR "Treat compiler warnings as errors" ON)
set(IRVOS_SANITIZE "" CACHE STRING "Semicolon list of sanitizers: address;undefined or thread")

find_program(IRVOS_CCACHE ccache)
if(IRVOS_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_C_COMPILER_LAUNCHER ${IRVOS_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${IRVOS_CCACHE})
endif()

add_compile_options(-Wall -Wextra)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # g++ 12 reports std::string copies inlined at -O2/-O3 as overlapping memcpy (a known false
  # positive of that release); the warning says nothing about our code there.
  add_compile_options(-Wno-restrict)
endif()
if(IRVOS_WERROR)
  add_compile_options(-Werror)
endif()

if(IRVOS_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "IRVOS_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  # Libraries get coverage instrumentation; only fuzz executables link the fuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -g -O1)
  add_link_options(-fsanitize=address,undefined)
  set(IRVOS_BUILD_TESTS OFF CACHE BOOL "" FORCE)
  set(IRVOS_BUILD_BENCH OFF CACHE BOOL "" FORCE)
elseif(IRVOS_SANITIZE)
  # -O0 -g1: the sanitizer build is what CI compiles from scratch on small machines; without
  # optimisation it compiles in about half the time, and -g1 keeps the line tables that
  # sanitizer reports print. The tests wait on sockets, so they run about as fast.
  list(JOIN IRVOS_SANITIZE "," _irvos_san)
  add_compile_options(-fsanitize=${_irvos_san} -fno-omit-frame-pointer -fno-sanitize-recover=all -O0 -g1)
  add_link_options(-fsanitize=${_irvos_san})
endif()

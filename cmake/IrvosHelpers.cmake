# Helpers that every folder uses to declare tests, benchmarks and fuzz targets.

# Listing a sanitizer-built test binary (the Qt ones most) can take longer than GoogleTest's
# default 5 s on a busy machine, and a listing that times out fails all of the binary's tests.
set(IRVOS_TEST_LISTING_TIMEOUT 60)

# irvos_add_test(<name> SOURCES ... [LIBS ...] [TIMEOUT seconds] [PROPERTIES name value ...]
#                [TEST_FILTER gtest-filter])
# One GoogleTest binary; each TEST becomes its own CTest case so ctest -j runs them in parallel.
# PROPERTIES go to every case (for example RESOURCE_LOCK for tests that share a fixed resource).
# TEST_FILTER declares only the matching cases, so that the others can be declared again with
# gtest_discover_tests and properties of their own.
function(irvos_add_test name)
  if(NOT IRVOS_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT;TEST_FILTER" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # GoogleTest and GoogleMock are compiled once into a precompiled header that every test
  # binary reuses: parsing them again took most of a clean sanitizer build's test time.
  if(NOT TARGET irvos_test_pch)
    add_executable(irvos_test_pch ${PROJECT_SOURCE_DIR}/cmake/test_pch_main.cpp)
    target_link_libraries(irvos_test_pch PRIVATE GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    target_precompile_headers(irvos_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  # Binaries with C sources (headers checked as C) keep their own parsing.
  list(FILTER T_SOURCES INCLUDE REGEX "\\.c$")
  if(NOT T_SOURCES)
    target_precompile_headers(${name} REUSE_FROM irvos_test_pch)
  endif()
  set(filter)
  if(T_TEST_FILTER)
    set(filter TEST_FILTER ${T_TEST_FILTER})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${IRVOS_TEST_LISTING_TIMEOUT} ${filter}
    PROPERTIES TIMEOUT ${T_TIMEOUT} ${T_PROPERTIES})
endfunction()

# irvos_add_bench(<name> SOURCES ... [LIBS ...])
function(irvos_add_bench name)
  if(NOT IRVOS_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()

# irvos_add_fuzz(<name> SOURCES ... [LIBS ...] [CORPUS dir])
# Built only with -DIRVOS_FUZZ=ON. Each target is listed in fuzz_targets.txt with its corpus
# folder, which scripts/fuzz reads to replay the corpus and to fuzz for a while.
function(irvos_add_fuzz name)
  if(NOT IRVOS_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS} Threads::Threads)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  add_dependencies(fuzz_all ${name})
  file(APPEND ${PROJECT_BINARY_DIR}/fuzz_targets.txt "${name} ${F_CORPUS}\n")
endfunction()

# Adds every direct subfolder of the current folder that has a CMakeLists.txt, so that
# lanes of work can each add a folder (testing/x, bench/x, fuzz/x) without touching a shared list.
function(irvos_add_child_folders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# irvos_add_model_folder(<target> [ALL] FOLDERS <folder>...)
# A target that makes each folder a face tracker model folder: the synthetic model the build
# makes ("tracker.model", "3d.pts") and one of Debian's frontal-face cascades (opencv-data) as
# "face.xml". No trained landmark model ships; a trained pair replaces the synthetic one.
function(irvos_add_model_folder target)
  cmake_parse_arguments(M "ALL" "" "FOLDERS" ${ARGN})
  find_file(ZVR_FACE_CASCADE haarcascade_frontalface_alt2.xml
    PATHS /usr/share/opencv4/haarcascades /usr/share/opencv/haarcascades NO_DEFAULT_PATH REQUIRED)
  set(outputs)
  foreach(dir ${M_FOLDERS})
    add_custom_command(OUTPUT ${dir}/tracker.model ${dir}/3d.pts ${dir}/face.xml
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND zvr_make_model ${dir}
      COMMAND ${CMAKE_COMMAND} -E copy ${ZVR_FACE_CASCADE} ${dir}/face.xml
      DEPENDS zvr_make_model ${ZVR_FACE_CASCADE}
      COMMENT "Face tracker model folder ${dir}")
    list(APPEND outputs ${dir}/tracker.model ${dir}/3d.pts ${dir}/face.xml)
  endforeach()
  if(M_ALL)
    add_custom_target(${target} ALL DEPENDS ${outputs})
  else()
    add_custom_target(${target} DEPENDS ${outputs})
  endif()
endfunction()

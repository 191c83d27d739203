# Signatures of platform modules. The engine checks every module against the public key of the
# build setting RELEASE_PUBLICKEY (built into the engine); the build signs every module it makes
# with IRVOS_MODULE_SIGNING_KEY. Both default to a test key pair that the build generates in its
# own tree (module_signing/), so no private key is ever part of the sources. A release build sets
# both: its release public key and, where modules are signed, the matching private key.

set(IRVOS_TEST_SIGNING_DIR ${PROJECT_BINARY_DIR}/module_signing)
set(IRVOS_TEST_SIGNING_PRIVATE_KEY ${IRVOS_TEST_SIGNING_DIR}/test_signing_key.pem)
set(IRVOS_TEST_SIGNING_PUBLIC_KEY ${IRVOS_TEST_SIGNING_DIR}/test_release_key.pem)

set(RELEASE_PUBLICKEY ${IRVOS_TEST_SIGNING_PUBLIC_KEY} CACHE FILEPATH
  "PEM public key (2048-bit RSA) that platform-module signatures are checked against")
set(IRVOS_MODULE_SIGNING_KEY ${IRVOS_TEST_SIGNING_PRIVATE_KEY} CACHE FILEPATH
  "PEM private key the build signs the platform modules it makes with")

# Said once at every configuration (the module is included by several folders), so that nobody
# ships an engine that trusts a key they did not mean.
get_property(_irvos_keys_told GLOBAL PROPERTY IRVOS_SIGNING_KEYS_TOLD)
if(NOT _irvos_keys_told)
  set_property(GLOBAL PROPERTY IRVOS_SIGNING_KEYS_TOLD ON)
  set(_irvos_release_is_test_key OFF)
  if(RELEASE_PUBLICKEY STREQUAL IRVOS_TEST_SIGNING_PUBLIC_KEY)
    set(_irvos_release_is_test_key ON)
  endif()
  set(_irvos_signing_is_test_key OFF)
  if(IRVOS_MODULE_SIGNING_KEY STREQUAL IRVOS_TEST_SIGNING_PRIVATE_KEY)
    set(_irvos_signing_is_test_key ON)
  endif()
  if(_irvos_release_is_test_key AND _irvos_signing_is_test_key)
    message(STATUS "Platform modules: the engine trusts only this build tree's test key ${RELEASE_PUBLICKEY} "
      "(made at build time; modules signed by any other build are refused); its private half: "
      "${IRVOS_MODULE_SIGNING_KEY}")
  else()
    message(STATUS "Platform modules: the engine trusts the public key ${RELEASE_PUBLICKEY}; "
      "the modules this build makes are signed with the private key ${IRVOS_MODULE_SIGNING_KEY}")
    if(NOT _irvos_release_is_test_key STREQUAL _irvos_signing_is_test_key)
      message(WARNING "RELEASE_PUBLICKEY and IRVOS_MODULE_SIGNING_KEY are not the two halves of one key pair "
        "(one is this build tree's test key): the engine will refuse the modules this build signs. Set both "
        "(docs/building.md, \"Module signing keys\").")
    endif()
  endif()
endif()

# irvos_sign_module(<module target>)
# After every link of the module, writes its signature file beside it: the file's name up to and
# including its last dot, followed by "sig" (libplatmod_x.so -> libplatmod_x.sig).
function(irvos_sign_module target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND irvos_sign_module sign ${IRVOS_MODULE_SIGNING_KEY} $<TARGET_FILE:${target}>
    COMMENT "Signing $<TARGET_FILE_NAME:${target}>"
    VERBATIM)
  add_dependencies(${target} irvos_sign_module irvos_module_signing_keys)
endfunction()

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

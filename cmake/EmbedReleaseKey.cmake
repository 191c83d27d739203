# cmake -DKEY=<PEM public key file> -DOUTPUT=<source file> -P EmbedReleaseKey.cmake
# Writes the source file that builds the key into the engine as RELEASE_PUBLICKEY.
file(READ "${KEY}" pem)
if(NOT pem MATCHES "-----BEGIN PUBLIC KEY-----" OR pem MATCHES "\\)irvos_key\"")
  message(FATAL_ERROR "RELEASE_PUBLICKEY (${KEY}) is not a PEM public key")
endif()
file(WRITE "${OUTPUT}.new"
  "// Generated at build time from ${KEY}.\n"
  "#include \"vys/src/security/release_key.h\"\n\n"
  "const char RELEASE_PUBLICKEY[] = R\"irvos_key(${pem})irvos_key\";\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")

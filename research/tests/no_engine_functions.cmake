# Fails when the research build's client interface library defines a function of the engine
# family, which that build does not have. Run as: cmake -DNM=<nm> -DLIBRARY=<archive> -P <this>.
execute_process(COMMAND ${NM} --defined-only -g ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} could not read ${LIBRARY}")
endif()
if(NOT symbols MATCHES " T irvos_device_create\n")
  message(FATAL_ERROR "${LIBRARY} does not look like the client interface: no irvos_device_create")
endif()
string(REGEX MATCHALL " T (irvos_engine_[a-z_]+|irvos_enumerate_devices|irvos_device_list_change_[a-z_]+)\n"
       found "${symbols}")
if(found)
  message(FATAL_ERROR "the research build defines engine functions:\n${found}")
endif()

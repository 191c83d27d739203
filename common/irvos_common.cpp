// libIrvosCommon.so is made of the framework's static parts, linked whole; its exports are
// listed in common/irvos_common.map. This file only gives the library a source.

// Finding whole iup responses in the bytes a connection has delivered so far. TCP may cut a
// response into pieces or join several in one read, so the upgrader keeps what arrived and
// reads a response only once all of its bytes are there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace irvos::fwupgrade {

// The size of the response at the start of `pending`, or 0 while more bytes are needed. A
// header that announces no payload the upgrader could wait for (not a protocol message, a
// failure status, a type above 5) counts as its 20 bytes: the parser then reports it.
size_t iup_framed_size(std::span<const uint8_t> pending);

}  // namespace irvos::fwupgrade

// The platform return codes that the service names in its log lines, with the values of the
// system whose USB interface this layer first stood on (its I/O kit: common codes at
// 0xE0000000 + n, USB family codes at 0xE0004000 + n). The USB host layer's statuses map onto
// them (irvos::osal::return_code_of), so every line keeps its familiar code names.
#pragma once

#include <cstdint>

namespace irvos::osal {

// Gives the platform codes compile-time names of type int32_t, so that they can be returned,
// compared and turned into log text as plain signed integers. A code is a family base joined by OR
// with a number inside that family; the bits used by the numbers are zero in both bases, so the OR
// equals an addition. Zero means success, and the other codes have the top bit set and are
// therefore negative. The common family comes first and the USB family second, and the differing
// bases keep their values apart.
inline constexpr int32_t kIOReturnSuccess = 0;
// The OR is done on unsigned values because 0xE0000000 does not fit in int32_t. The cast keeps the
// bit pattern, so 0xE0000001 becomes -536870911. Widening it to 64 bits extends the sign, and the
// result then no longer equals 0xE0000001.
inline constexpr int32_t kIOReturnInvalid = static_cast<int32_t>(0xE0000000u | 0x001u);
// From here the common numbers rise steadily from 0x2BC (700) to 0x2F0 (752). Some numbers in
// between have no name, so a lookup by number must cope with gaps.
inline constexpr int32_t kIOReturnError = static_cast<int32_t>(0xE0000000u | 0x2BCu);
inline constexpr int32_t kIOReturnNoMemory = static_cast<int32_t>(0xE0000000u | 0x2BDu);
inline constexpr int32_t kIOReturnNoResources = static_cast<int32_t>(0xE0000000u | 0x2BEu);
inline constexpr int32_t kIOReturnIPCError = static_cast<int32_t>(0xE0000000u | 0x2BFu);
inline constexpr int32_t kIOReturnNoDevice = static_cast<int32_t>(0xE0000000u | 0x2C0u);
inline constexpr int32_t kIOReturnNotPrivileged = static_cast<int32_t>(0xE0000000u | 0x2C1u);
inline constexpr int32_t kIOReturnBadArgument = static_cast<int32_t>(0xE0000000u | 0x2C2u);
inline constexpr int32_t kIOReturnLockedRead = static_cast<int32_t>(0xE0000000u | 0x2C3u);
inline constexpr int32_t kIOReturnLockedWrite = static_cast<int32_t>(0xE0000000u | 0x2C4u);
inline constexpr int32_t kIOReturnExclusiveAccess = static_cast<int32_t>(0xE0000000u | 0x2C5u);
inline constexpr int32_t kIOReturnBadMessageID = static_cast<int32_t>(0xE0000000u | 0x2C6u);
inline constexpr int32_t kIOReturnUnsupported = static_cast<int32_t>(0xE0000000u | 0x2C7u);
inline constexpr int32_t kIOReturnVMError = static_cast<int32_t>(0xE0000000u | 0x2C8u);
// The number jumps from 0x2C8 to 0x2CC here. Each value is written out instead of counted up, so
// adding or moving a line does not shift the others.
inline constexpr int32_t kIOReturnCannotLock = static_cast<int32_t>(0xE0000000u | 0x2CCu);
inline constexpr int32_t kIOReturnNotOpen = static_cast<int32_t>(0xE0000000u | 0x2CDu);
inline constexpr int32_t kIOReturnNotReadable = static_cast<int32_t>(0xE0000000u | 0x2CEu);
inline constexpr int32_t kIOReturnNotWritable = static_cast<int32_t>(0xE0000000u | 0x2CFu);
inline constexpr int32_t kIOReturnNotAligned = static_cast<int32_t>(0xE0000000u | 0x2D0u);
inline constexpr int32_t kIOReturnBadMedia = static_cast<int32_t>(0xE0000000u | 0x2D1u);
inline constexpr int32_t kIOReturnStillOpen = static_cast<int32_t>(0xE0000000u | 0x2D2u);
inline constexpr int32_t kIOReturnRLDError = static_cast<int32_t>(0xE0000000u | 0x2D3u);
inline constexpr int32_t kIOReturnDMAError = static_cast<int32_t>(0xE0000000u | 0x2D4u);
inline constexpr int32_t kIOReturnBusy = static_cast<int32_t>(0xE0000000u | 0x2D5u);
// This is 0xE00002D6, or -536870186 when printed as a signed number. The USB family has its own
// kIOUSBTransactionTimeout (0xE0004051), so a comparison with one of the two does not catch the
// other.
inline constexpr int32_t kIOReturnTimeout = static_cast<int32_t>(0xE0000000u | 0x2D6u);
inline constexpr int32_t kIOReturnOffline = static_cast<int32_t>(0xE0000000u | 0x2D7u);
inline constexpr int32_t kIOReturnNotReady = static_cast<int32_t>(0xE0000000u | 0x2D8u);
inline constexpr int32_t kIOReturnNotAttached = static_cast<int32_t>(0xE0000000u | 0x2D9u);
inline constexpr int32_t kIOReturnNoChannels = static_cast<int32_t>(0xE0000000u | 0x2DAu);
inline constexpr int32_t kIOReturnNoSpace = static_cast<int32_t>(0xE0000000u | 0x2DBu);
// Follows 0x2DB directly; 0x2DC has no name in this list.
inline constexpr int32_t kIOReturnPortExists = static_cast<int32_t>(0xE0000000u | 0x2DDu);
inline constexpr int32_t kIOReturnCannotWire = static_cast<int32_t>(0xE0000000u | 0x2DEu);
inline constexpr int32_t kIOReturnNoInterrupt = static_cast<int32_t>(0xE0000000u | 0x2DFu);
inline constexpr int32_t kIOReturnNoFrames = static_cast<int32_t>(0xE0000000u | 0x2E0u);
inline constexpr int32_t kIOReturnMessageTooLarge = static_cast<int32_t>(0xE0000000u | 0x2E1u);
inline constexpr int32_t kIOReturnNotPermitted = static_cast<int32_t>(0xE0000000u | 0x2E2u);
inline constexpr int32_t kIOReturnNoPower = static_cast<int32_t>(0xE0000000u | 0x2E3u);
inline constexpr int32_t kIOReturnNoMedia = static_cast<int32_t>(0xE0000000u | 0x2E4u);
inline constexpr int32_t kIOReturnUnformattedMedia = static_cast<int32_t>(0xE0000000u | 0x2E5u);
inline constexpr int32_t kIOReturnUnsupportedMode = static_cast<int32_t>(0xE0000000u | 0x2E6u);
// Underrun and overrun exist in both families. The common pair is 0xE00002E7 and 0xE00002E8; the
// USB pair, kIOUSBBufferUnderrunErr and kIOUSBBufferOverrunErr, is 0xE000400D and 0xE000400C, in
// the reverse order.
inline constexpr int32_t kIOReturnUnderrun = static_cast<int32_t>(0xE0000000u | 0x2E7u);
inline constexpr int32_t kIOReturnOverrun = static_cast<int32_t>(0xE0000000u | 0x2E8u);
inline constexpr int32_t kIOReturnDeviceError = static_cast<int32_t>(0xE0000000u | 0x2E9u);
inline constexpr int32_t kIOReturnNoCompletion = static_cast<int32_t>(0xE0000000u | 0x2EAu);
// The same code looks different depending on the log format: %08x prints e00002eb, while %d prints
// -536870165.
inline constexpr int32_t kIOReturnAborted = static_cast<int32_t>(0xE0000000u | 0x2EBu);
inline constexpr int32_t kIOReturnNoBandwidth = static_cast<int32_t>(0xE0000000u | 0x2ECu);
inline constexpr int32_t kIOReturnNotResponding = static_cast<int32_t>(0xE0000000u | 0x2EDu);
inline constexpr int32_t kIOReturnIsoTooOld = static_cast<int32_t>(0xE0000000u | 0x2EEu);
inline constexpr int32_t kIOReturnIsoTooNew = static_cast<int32_t>(0xE0000000u | 0x2EFu);
// The general form of "not found". The USB family tells a missing interface, configuration and
// endpoint apart with three codes of its own.
inline constexpr int32_t kIOReturnNotFound = static_cast<int32_t>(0xE0000000u | 0x2F0u);

// The USB family starts here: 0xE0004000 | 0x42 is 0xE0004042, or -536854462. Bit 0x4000 is set in
// these codes and clear in the common ones, whose numbers end at 0x2F0, so that bit alone tells
// the families apart.
inline constexpr int32_t kIOUSBTooManyTransactionsPending = static_cast<int32_t>(0xE0004000u | 0x42u);
inline constexpr int32_t kIOUSBInvalidSSEndpoint = static_cast<int32_t>(0xE0004000u | 0x43u);
inline constexpr int32_t kIOUSBStreamsNotSupported = static_cast<int32_t>(0xE0004000u | 0x44u);
inline constexpr int32_t kIOUSBDeviceCountExceeded = static_cast<int32_t>(0xE0004000u | 0x45u);
inline constexpr int32_t kIOUSBEndpointCountExceeded = static_cast<int32_t>(0xE0004000u | 0x46u);
inline constexpr int32_t kIOUSBDevicePortWasNotSuspended = static_cast<int32_t>(0xE0004000u | 0x47u);
inline constexpr int32_t kIOUSBClearPipeStallNotRecursive = static_cast<int32_t>(0xE0004000u | 0x48u);
inline constexpr int32_t kIOUSBDeviceNotHighSpeed = static_cast<int32_t>(0xE0004000u | 0x49u);
inline constexpr int32_t kIOUSBSyncRequestOnWLThread = static_cast<int32_t>(0xE0004000u | 0x4Au);
inline constexpr int32_t kIOUSBHighSpeedSplitError = static_cast<int32_t>(0xE0004000u | 0x4Bu);
inline constexpr int32_t kIOUSBLowLatencyFrameListNotPreviouslyAllocated = static_cast<int32_t>(0xE0004000u | 0x4Cu);
inline constexpr int32_t kIOUSBLowLatencyBufferNotPreviouslyAllocated = static_cast<int32_t>(0xE0004000u | 0x4Du);
inline constexpr int32_t kIOUSBInterfaceNotFound = static_cast<int32_t>(0xE0004000u | 0x4Eu);
// A stalled pipe is a halted endpoint: in USB terms the halt has to be cleared before a bulk or
// interrupt endpoint moves data again, so repeating the transfer alone does not help.
inline constexpr int32_t kIOUSBPipeStalled = static_cast<int32_t>(0xE0004000u | 0x4Fu);
inline constexpr int32_t kIOUSBTransactionReturned = static_cast<int32_t>(0xE0004000u | 0x50u);
inline constexpr int32_t kIOUSBTransactionTimeout = static_cast<int32_t>(0xE0004000u | 0x51u);
// The numbers skip from 0x51 to 0x56 here, and again from 0x57 to 0x5D below.
inline constexpr int32_t kIOUSBConfigNotFound = static_cast<int32_t>(0xE0004000u | 0x56u);
inline constexpr int32_t kIOUSBEndpointNotFound = static_cast<int32_t>(0xE0004000u | 0x57u);
inline constexpr int32_t kIOUSBNotEnoughPowerErr = static_cast<int32_t>(0xE0004000u | 0x5Du);
inline constexpr int32_t kIOUSBNotEnoughPipesErr = static_cast<int32_t>(0xE0004000u | 0x5Eu);
inline constexpr int32_t kIOUSBNoAsyncPortErr = static_cast<int32_t>(0xE0004000u | 0x5Fu);
inline constexpr int32_t kIOUSBTooManyPipesErr = static_cast<int32_t>(0xE0004000u | 0x60u);
inline constexpr int32_t kIOUSBUnknownPipeErr = static_cast<int32_t>(0xE0004000u | 0x61u);
// The numbers start again at 0x01, so the list is not sorted by value and must not be searched as
// if it were. A new USB code has to be checked against both stretches to avoid a duplicate.
inline constexpr int32_t kIOUSBCRCErr = static_cast<int32_t>(0xE0004000u | 0x01u);
inline constexpr int32_t kIOUSBBitstufErr = static_cast<int32_t>(0xE0004000u | 0x02u);
inline constexpr int32_t kIOUSBDataToggleErr = static_cast<int32_t>(0xE0004000u | 0x03u);
inline constexpr int32_t kIOUSBPIDCheckErr = static_cast<int32_t>(0xE0004000u | 0x06u);
inline constexpr int32_t kIOUSBWrongPIDErr = static_cast<int32_t>(0xE0004000u | 0x07u);
inline constexpr int32_t kIOUSBReserved1Err = static_cast<int32_t>(0xE0004000u | 0x0Au);
inline constexpr int32_t kIOUSBReserved2Err = static_cast<int32_t>(0xE0004000u | 0x0Bu);
inline constexpr int32_t kIOUSBBufferOverrunErr = static_cast<int32_t>(0xE0004000u | 0x0Cu);
inline constexpr int32_t kIOUSBBufferUnderrunErr = static_cast<int32_t>(0xE0004000u | 0x0Du);
inline constexpr int32_t kIOUSBNotSent1Err = static_cast<int32_t>(0xE0004000u | 0x0Eu);
inline constexpr int32_t kIOUSBNotSent2Err = static_cast<int32_t>(0xE0004000u | 0x0Fu);
// The highest number of this second stretch, 0x10, lies below 0x42, where the first one begins, so
// the two do not overlap.
inline constexpr int32_t kIOUSBLinkErr = static_cast<int32_t>(0xE0004000u | 0x10u);

}  // namespace irvos::osal

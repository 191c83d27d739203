// Names of platform return codes and of DFU status codes.
#include <cstdint>

#include "usb/osal/osal.h"
#include "usb/osal/return_codes.h"

namespace irvos::osal {
namespace {

// Turns numeric status values into text for log lines. A USB host status is first mapped to a
// platform return code by a switch, and that code is then searched for in a table of code and name
// pairs; a DFU status byte indexes a second table directly. The returned strings are literals, so
// callers may keep the pointers and must not free them. The tables are constant, which lets
// several threads look up names without a lock. A value without a name gives "unknown" rather than
// null.
struct CodeName {
    int32_t code;
    const char* name;
};

// The # operator takes the argument as it is spelled, before any macro expansion, so the name in
// the log is the constant's identifier and cannot drift from its value.
#define IRVOS_CODE_NAME(code) {code, #code}
// Order matters only if two constants share a value: the search stops at the first match, so the
// earlier name would win. Each code that return_code_of can produce has an entry here; a new one
// needs a line too, or it is logged as "unknown".
constexpr CodeName kReturnCodeNames[] = {
    IRVOS_CODE_NAME(kIOReturnSuccess),
    IRVOS_CODE_NAME(kIOReturnInvalid),
    IRVOS_CODE_NAME(kIOReturnError),
    IRVOS_CODE_NAME(kIOReturnNoMemory),
    IRVOS_CODE_NAME(kIOReturnNoResources),
    IRVOS_CODE_NAME(kIOReturnIPCError),
    IRVOS_CODE_NAME(kIOReturnNoDevice),
    IRVOS_CODE_NAME(kIOReturnNotPrivileged),
    IRVOS_CODE_NAME(kIOReturnBadArgument),
    IRVOS_CODE_NAME(kIOReturnLockedRead),
    IRVOS_CODE_NAME(kIOReturnLockedWrite),
    IRVOS_CODE_NAME(kIOReturnExclusiveAccess),
    IRVOS_CODE_NAME(kIOReturnBadMessageID),
    IRVOS_CODE_NAME(kIOReturnUnsupported),
    IRVOS_CODE_NAME(kIOReturnVMError),
    IRVOS_CODE_NAME(kIOReturnCannotLock),
    IRVOS_CODE_NAME(kIOReturnNotOpen),
    IRVOS_CODE_NAME(kIOReturnNotReadable),
    IRVOS_CODE_NAME(kIOReturnNotWritable),
    IRVOS_CODE_NAME(kIOReturnNotAligned),
    IRVOS_CODE_NAME(kIOReturnBadMedia),
    IRVOS_CODE_NAME(kIOReturnStillOpen),
    IRVOS_CODE_NAME(kIOReturnRLDError),
    IRVOS_CODE_NAME(kIOReturnDMAError),
    IRVOS_CODE_NAME(kIOReturnBusy),
    IRVOS_CODE_NAME(kIOReturnTimeout),
    IRVOS_CODE_NAME(kIOReturnOffline),
    IRVOS_CODE_NAME(kIOReturnNotReady),
    IRVOS_CODE_NAME(kIOReturnNotAttached),
    IRVOS_CODE_NAME(kIOReturnNoChannels),
    IRVOS_CODE_NAME(kIOReturnNoSpace),
    IRVOS_CODE_NAME(kIOReturnPortExists),
    IRVOS_CODE_NAME(kIOReturnCannotWire),
    IRVOS_CODE_NAME(kIOReturnNoInterrupt),
    IRVOS_CODE_NAME(kIOReturnNoFrames),
    IRVOS_CODE_NAME(kIOReturnMessageTooLarge),
    IRVOS_CODE_NAME(kIOReturnNotPermitted),
    IRVOS_CODE_NAME(kIOReturnNoPower),
    IRVOS_CODE_NAME(kIOReturnNoMedia),
    IRVOS_CODE_NAME(kIOReturnUnformattedMedia),
    IRVOS_CODE_NAME(kIOReturnUnsupportedMode),
    IRVOS_CODE_NAME(kIOReturnUnderrun),
    IRVOS_CODE_NAME(kIOReturnOverrun),
    IRVOS_CODE_NAME(kIOReturnDeviceError),
    IRVOS_CODE_NAME(kIOReturnNoCompletion),
    IRVOS_CODE_NAME(kIOReturnAborted),
    IRVOS_CODE_NAME(kIOReturnNoBandwidth),
    IRVOS_CODE_NAME(kIOReturnNotResponding),
    IRVOS_CODE_NAME(kIOReturnIsoTooOld),
    IRVOS_CODE_NAME(kIOReturnIsoTooNew),
    IRVOS_CODE_NAME(kIOReturnNotFound),
    IRVOS_CODE_NAME(kIOUSBTooManyTransactionsPending),
    IRVOS_CODE_NAME(kIOUSBInvalidSSEndpoint),
    IRVOS_CODE_NAME(kIOUSBStreamsNotSupported),
    IRVOS_CODE_NAME(kIOUSBDeviceCountExceeded),
    IRVOS_CODE_NAME(kIOUSBEndpointCountExceeded),
    IRVOS_CODE_NAME(kIOUSBDevicePortWasNotSuspended),
    IRVOS_CODE_NAME(kIOUSBClearPipeStallNotRecursive),
    IRVOS_CODE_NAME(kIOUSBDeviceNotHighSpeed),
    IRVOS_CODE_NAME(kIOUSBSyncRequestOnWLThread),
    IRVOS_CODE_NAME(kIOUSBHighSpeedSplitError),
    IRVOS_CODE_NAME(kIOUSBLowLatencyFrameListNotPreviouslyAllocated),
    IRVOS_CODE_NAME(kIOUSBLowLatencyBufferNotPreviouslyAllocated),
    IRVOS_CODE_NAME(kIOUSBInterfaceNotFound),
    IRVOS_CODE_NAME(kIOUSBPipeStalled),
    IRVOS_CODE_NAME(kIOUSBTransactionReturned),
    IRVOS_CODE_NAME(kIOUSBTransactionTimeout),
    IRVOS_CODE_NAME(kIOUSBConfigNotFound),
    IRVOS_CODE_NAME(kIOUSBEndpointNotFound),
    IRVOS_CODE_NAME(kIOUSBNotEnoughPowerErr),
    IRVOS_CODE_NAME(kIOUSBNotEnoughPipesErr),
    IRVOS_CODE_NAME(kIOUSBNoAsyncPortErr),
    IRVOS_CODE_NAME(kIOUSBTooManyPipesErr),
    IRVOS_CODE_NAME(kIOUSBUnknownPipeErr),
    IRVOS_CODE_NAME(kIOUSBCRCErr),
    IRVOS_CODE_NAME(kIOUSBBitstufErr),
    IRVOS_CODE_NAME(kIOUSBDataToggleErr),
    IRVOS_CODE_NAME(kIOUSBPIDCheckErr),
    IRVOS_CODE_NAME(kIOUSBWrongPIDErr),
    IRVOS_CODE_NAME(kIOUSBReserved1Err),
    IRVOS_CODE_NAME(kIOUSBReserved2Err),
    IRVOS_CODE_NAME(kIOUSBBufferOverrunErr),
    IRVOS_CODE_NAME(kIOUSBBufferUnderrunErr),
    IRVOS_CODE_NAME(kIOUSBNotSent1Err),
    IRVOS_CODE_NAME(kIOUSBNotSent2Err),
    IRVOS_CODE_NAME(kIOUSBLinkErr),
};
#undef IRVOS_CODE_NAME
// DFU status names by status byte; a code above 67 is "unknown".
constexpr const char* kDfuStatusNames[68] = {
    "OK", "errTARGET", "errFILE", "errWRITE", "errERASE", "errCHECK_ERASED", "errPROG", "errVERIFY",
    "errADDRESS", "errNOTDONE", "errFIRMWARE", "errVENDOR", "errUSBR", "errPOR", "errUNKNOWN", "errSTALLEDPKT",
    "errSIZE", "errMISSINGDATA", "errNOTREADY", "errDATAOVERFLOW", "errHEADERSIZE", "errZERO", "errDATA_CRC",
    "errHEADER_CRC", "errHEADER_VERSION", "errHEADER",
    "unknown", "unknown", "unknown", "unknown", "unknown", "unknown",
    "errHEADER_V0", "errDETACH", "errRANGE", "errIMAGE_TYPE", "errBOOT_CRASH", "err_APP_CRASH", "err_NO_APP",
    "err_APP_HEADER", "err_APP_DATA", "err_BOOT_UNKNOWN", "err_ROM_CRASH",
    "unknown", "unknown", "unknown", "unknown", "unknown", "unknown", "unknown", "unknown", "unknown", "unknown",
    "unknown", "unknown", "unknown", "unknown", "unknown", "unknown", "unknown", "unknown", "unknown", "unknown",
    "unknown",
    "errNODEFAULT", "errNOCONFIG", "errNOI2SRV", "errMATCHPLATFORM",
};

}  // namespace

// Several statuses may share a result, so the mapping cannot be reversed; callers that must tell
// causes apart should keep the original status.
int32_t return_code_of(usbhost::Status status) {
    using usbhost::Status;
    // There is no default case, so a compiler with switch warnings on can report an enumerator
    // that was added without a mapping.
    switch (status) {
        case Status::kSuccess: return kIOReturnSuccess;
        case Status::kNoDevice: return kIOReturnNoDevice;
        case Status::kNotOpen: return kIOReturnNotOpen;
        case Status::kAborted: return kIOReturnAborted;
        case Status::kNotResponding: return kIOReturnNotResponding;
        // Becomes the USB transaction timeout, not the general kIOReturnTimeout that the table
        // also names, so a log search has to look for kIOUSBTransactionTimeout.
        case Status::kTimeout: return kIOUSBTransactionTimeout;
        case Status::kStall: return kIOUSBPipeStalled;
        // A busy interface is reported as exclusive access, not as kIOReturnBusy, which has its
        // own entry in the table.
        case Status::kBusy: return kIOReturnExclusiveAccess;
        case Status::kOverflow: return kIOReturnOverrun;
        case Status::kInvalid: return kIOReturnBadArgument;
        case Status::kNoMemory: return kIOReturnNoMemory;
        case Status::kNotPermitted: return kIOReturnNotPermitted;
        case Status::kNotFound: return kIOReturnNotFound;
        case Status::kUnsupported: return kIOReturnUnsupported;
        case Status::kIoError: return kIOReturnError;
    }
    // Reached only by a value outside the listed enumerators, such as a cast integer. It gives the
    // same code as kIoError, so the two look alike in a log.
    return kIOReturnError;
}

}  // namespace irvos::osal

extern "C" {

// Compares the code with each entry in turn. For example, Status::kStall becomes kIOUSBPipeStalled
// in return_code_of, and the search then returns the text "kIOUSBPipeStalled".
const char* osal_io_return_string(int32_t code) {
    for (const auto& entry : irvos::osal::kReturnCodeNames) {
        if (entry.code == code) {
            return entry.name;
        }
    }
    // Not being null, the result can go straight to a %s, as the status_text helpers' callers do.
    return "unknown";
}

const char* dfu_status_mnemonic(uint8_t status) {
    // The bound must match the table's 68 entries. Status 16 gives "errSIZE", 26 falls in a gap
    // that the table itself fills with "unknown", 67 gives the last name, and 68 to 255 never
    // touch the table. The parameter is unsigned, so no lower check is needed.
    return status < 68 ? irvos::osal::kDfuStatusNames[status] : "unknown";
}

}  // extern "C"

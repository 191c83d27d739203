// The tracker error of each itp parser result.
#include "modules/tracker/src/itp_tracker/error_map.h"

// Folds the parser's error codes into the smaller set that callers see. The mapping cannot be
// reversed: an unknown operation, an unsupported one, an unknown id and a missing extension all
// become TRACKER_ERROR_NOT_SUPPORTED. A code without its own case becomes TRACKER_ERROR_INTERNAL.
tracker_error_t tracker_error_from_parser_error(itp_parser_error_t error) {
    switch (error) {
        case ITP_PARSER_ERROR_NO_ERROR: return TRACKER_ERROR_NO_ERROR;
        case ITP_PARSER_ERROR_PROTOCOL_UNKNOWN_OPERATION:
        case ITP_PARSER_ERROR_PROTOCOL_UNSUPPORTED_OPERATION:
        case ITP_PARSER_ERROR_PROTOCOL_UNKNOWN_ID:
        case ITP_PARSER_ERROR_PROTOCOL_EXTENSION_REQUIRED: return TRACKER_ERROR_NOT_SUPPORTED;
        case ITP_PARSER_ERROR_PROTOCOL_OPERATION_FAILED: return TRACKER_ERROR_OPERATION_FAILED;
        case ITP_PARSER_ERROR_PROTOCOL_STATE_ERROR: return TRACKER_ERROR_BAD_STATE;
        case ITP_PARSER_ERROR_PROTOCOL_INVALID_PARAMETER: return TRACKER_ERROR_INVALID_PARAMETER;
        case ITP_PARSER_ERROR_PROTOCOL_TOO_MANY_SUBSCRIBERS: return TRACKER_ERROR_TOO_MANY_SUBSCRIBERS;
        default: return TRACKER_ERROR_INTERNAL;  // the parser's own failures and every other refusal
    }
}

// The parser's life cycle and its packet loop: assemble a packet, then decode it by kind.
#include <cstdio>
#include <new>

#include "modules/tracker/src/itp/internal/parser.h"

namespace irvos::itp {

// Received bytes become packages here: a block goes into the queue, each itp_parser_parse call
// assembles at most one packet from it, and parse_message passes the payload to the reader for its
// kind. Two flags carry state between calls: data_pending bars a new block until the current one
// is used up, and packet_held makes the next call give back the last payload first. Failures go to
// the caller's callback as text, and one bad packet can produce several lines because more than
// one level logs it.
void log_failure(itp_parser_log_func_t log, void* user_data, int line, const char* name, uint32_t code,
                 const char* function) {
    if (!log) return;
    char text[256];
    const int n = std::snprintf(text, sizeof text, "%s(%i): error \"%s\" (%08x) in function \"%s\"", "itp_parser",
                                line, name, code, function);
    if (n <= 0 || n > 255) return;  // an empty or cut line is not passed on
    log(user_data, ITP_PARSER_LOG_LEVEL_ERROR, text);
}

}  // namespace irvos::itp

using namespace irvos::itp;

namespace {

// Any other letter becomes NONE, which parse_message refuses in its default branch.
itp_package_kind_t kind_from_letter(uint32_t letter) {
    switch (letter) {
        case EQP_TYPE_REQUEST: return ITP_PACKAGE_KIND_REQUEST;
        case EQP_TYPE_RESPONSE: return ITP_PACKAGE_KIND_RESPONSE;
        case EQP_TYPE_STREAM: return ITP_PACKAGE_KIND_STREAM;
        case EQP_TYPE_L: return ITP_PACKAGE_KIND_L;
        case EQP_TYPE_C: return ITP_PACKAGE_KIND_C;
        case EQP_TYPE_NOTIFICATION: return ITP_PACKAGE_KIND_NOTIFICATION;
        default: return ITP_PACKAGE_KIND_NONE;
    }
}

itp_parser_error_t parse_message(itp_parser& p, itp_package_t& out) {
    const eqp_ipq_t& q = p.queue;
    // A nonzero status ends the packet before its payload is looked at, whatever the kind. The
    // first log line keeps the raw protocol code, the second the parser error it maps to.
    if (q.status != 0) {
        log_failure(p.log, p.log_user_data, __LINE__, "ITP protocol error", q.status, "parse_message");
        const itp_parser_error_t error = itp_parser_error_from_protocol_error(q.status);
        ITP_LOG_ERROR(p, error, "parse_message");
        return error;
    }
    switch (out.kind) {
        case ITP_PACKAGE_KIND_RESPONSE:
            return parse_response(p, q.operation_id, out);
        case ITP_PACKAGE_KIND_NOTIFICATION: {
            const NotificationEntry entry = find_notification(q.operation_id);
            // An id missing from the table leaves 0 here and is not decoded, so the package is
            // delivered without values instead of failing.
            out.notification_type = entry.number;
            // A notification whose payload does not read is still delivered; the failure is logged.
            // One whose values would not fit the value region is refused like any other package.
            if (!entry.decoded) return ITP_PARSER_ERROR_NO_ERROR;
            const itp_parser_error_t read = parse_response(p, q.operation_id, out);
            if (read != ITP_PARSER_ERROR_BUFFER_TOO_SMALL) return ITP_PARSER_ERROR_NO_ERROR;
            // A refused package must not offer partly written values.
            out.value_count = 0;
            return read;
        }
        case ITP_PACKAGE_KIND_STREAM:
            // In stream packets the operation id field carries the xds stream id.
            return parse_subscription(p, q.operation_id, out);
        default:  // requests, 'L', 'C' and unknown letters are not for us
            ITP_LOG_ERROR(p, ITP_PARSER_ERROR_UNKNOWN, "parse_message");
            return ITP_PARSER_ERROR_UNKNOWN;
    }
}

}  // namespace

extern "C" {

itp_parser_error_t itp_parser_create(itp_parser_t** out, void* region, uint32_t region_size,
                                     itp_parser_log_func_t log, void* log_user_data, eqp_alloc_func_t alloc,
                                     eqp_free_func_t free, void* alloc_user_data) {
    const auto address = reinterpret_cast<uintptr_t>(region);
    // A region of exactly 1216 bytes passes but leaves no room for values; 5312 bytes leave 4096.
    // The failure is logged through the arguments, as no record exists yet to hold the callback.
    if (!out || !region || region_size < ITP_PARSER_RECORD_SIZE || address % alignof(itp_parser) != 0) {
        log_failure(log, log_user_data, __LINE__, itp_parser_string_from_error(ITP_PARSER_ERROR_UNKNOWN),
                    ITP_PARSER_ERROR_UNKNOWN, "itp_parser_create");
        return ITP_PARSER_ERROR_UNKNOWN;
    }
    auto* p = new (region) itp_parser{};
    // Stored before the queue is set up, so that the failures below can be logged.
    p->log = log;
    p->log_user_data = log_user_data;
    if (eqp_ipq_init(&p->queue, ITP_PARSER_MAX_PAYLOAD) != 0) {
        ITP_LOG_ERROR(*p, ITP_PARSER_ERROR_UNKNOWN, "itp_parser_create");
        return ITP_PARSER_ERROR_UNKNOWN;
    }
    // A custom allocator needs both functions; with either one missing the pair is ignored without
    // an error. The queue is already initialised at this point, hence the release on failure.
    if (alloc && free && eqp_ipq_set_allocator(&p->queue, alloc, free, alloc_user_data) != 0) {
        eqp_ipq_release(&p->queue);
        ITP_LOG_ERROR(*p, ITP_PARSER_ERROR_UNKNOWN, "itp_parser_create");
        return ITP_PARSER_ERROR_UNKNOWN;
    }
    p->value_region = static_cast<uint8_t*>(region) + ITP_PARSER_RECORD_SIZE;
    p->value_region_size = region_size - ITP_PARSER_RECORD_SIZE;
    *out = p;
    return ITP_PARSER_ERROR_NO_ERROR;
}

itp_parser_error_t itp_parser_destroy(itp_parser_t* parser) {
    if (!parser) return ITP_PARSER_ERROR_UNKNOWN;
    // The region itself belongs to the caller and is not freed.
    eqp_ipq_release(&parser->queue);
    parser->packet_held = 0;
    parser->data_pending = 0;
    return ITP_PARSER_ERROR_NO_ERROR;
}

itp_parser_error_t itp_parser_add_data(itp_parser_t* parser, const void* bytes, uint32_t count) {
    if (!parser) return ITP_PARSER_ERROR_UNKNOWN;
    // A refusal leaves the pending block as it was, so the caller can parse on and add the new one
    // later.
    if (!bytes || count == 0 || parser->data_pending) {
        ITP_LOG_ERROR(*parser, ITP_PARSER_ERROR_UNKNOWN, "itp_parser_add_data");
        return ITP_PARSER_ERROR_UNKNOWN;
    }
    eqp_ipq_append(&parser->queue, bytes, count);
    parser->data_pending = 1;
    return ITP_PARSER_ERROR_NO_ERROR;
}

itp_parser_error_t itp_parser_parse(itp_parser_t* parser, itp_package_t* out) {
    if (!parser) return ITP_PARSER_ERROR_UNKNOWN;
    itp_parser& p = *parser;
    if (!out) {
        ITP_LOG_ERROR(p, ITP_PARSER_ERROR_UNKNOWN, "itp_parser_parse");
        return ITP_PARSER_ERROR_UNKNOWN;
    }
    // Released only on entry, because the package from the last call may still point into that
    // payload.
    if (p.packet_held) {
        eqp_ipq_release(&p.queue);
        p.packet_held = 0;
    }
    const int assembled = eqp_ipq_process(&p.queue);
    p.packet_held = 1;
    switch (assembled) {
        case EQP_IPQ_PACKET:
            break;
        case EQP_IPQ_NEED_MORE:
            p.data_pending = 0;
            // Cleared again so that the next call does not release the queue in the middle of a
            // packet.
            p.packet_held = 0;
            return ITP_PARSER_ERROR_NEED_MORE_DATA;
        default:  // a bad prefix or a skipped payload: that packet is consumed, the next one reads
            ITP_LOG_ERROR(p, ITP_PARSER_ERROR_UNKNOWN, "itp_parser_parse");
            // data_pending stays set, so the caller keeps parsing to reach whatever follows in the
            // same block.
            return ITP_PARSER_ERROR_UNKNOWN;
    }
    // Filled in before decoding, so that even after an error the caller can match the package to
    // its request.
    out->transaction_id = p.queue.transaction_id;
    out->kind = kind_from_letter(p.queue.type);
    out->stream_type = ITP_XDS_STREAM_NONE;
    // No values until a decoder sets them, so that nothing points into an earlier payload.
    out->value_count = 0;
    out->values = reinterpret_cast<itp_value_t*>(p.value_region);
    const itp_parser_error_t error = parse_message(p, *out);
    if (error != ITP_PARSER_ERROR_NO_ERROR) ITP_LOG_ERROR(p, error, "itp_parser_parse");
    return error;
}

}  // extern "C"

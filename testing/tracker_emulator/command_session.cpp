// A command connection's protocol session: request assembly, dispatch, answers and their faults.
#include "testing/tracker_emulator/internal/command_session.h"

#include "testing/tracker_emulator/internal/emulator_core.h"
#include "testing/tracker_emulator/internal/field_writer.h"
#include "testing/tracker_emulator/internal/operations.h"
#include "testing/tracker_emulator/internal/status_codes.h"

namespace irvos::testing {
namespace {

// The largest request payload assembled; a longer one is skipped as it arrives.
constexpr uint32_t kMaxPayload = 16u << 20;

// The answer's fields with the first value replaced by an s32 field.
std::vector<uint8_t> first_value_as_s32(std::vector<uint8_t> fields) {
    // Starts with an s32 zero, then copies what follows the first value of `fields`. With no
    // fields, or a first value that cannot be skipped, the s32 is all that is returned.
    FieldWriter s32;
    s32.s32(0);
    std::vector<uint8_t> out(s32.bytes().begin(), s32.bytes().end());
    if (!fields.empty()) {
        sbuff_t cursor{};
        sbuff_init_rd(&cursor, fields.data(), static_cast<uint32_t>(fields.size()));
        if (tree_skip_next(&cursor) == 0) {
            out.insert(out.end(), fields.begin() + cursor.read_pos, fields.end());
        }
    }
    return out;
}

// For id 5, kWrong gives 65541 and kPrevious gives 4. The arithmetic is unsigned, so kPrevious of
// 0 wraps to 0xFFFFFFFF.
uint32_t faulty_transaction_id(uint32_t id, TransactionIdFault fault) {
    switch (fault) {
        case TransactionIdFault::kWrong:
            return id + 0x10000;
        case TransactionIdFault::kPrevious:
            return id - 1;
        case TransactionIdFault::kNone:
            break;
    }
    return id;
}

}  // namespace

// The host is held weakly, so a session does not keep it alive; the core is shared and lives at
// least as long as the session.
CommandSession::CommandSession(std::shared_ptr<EmulatorCore> core, std::weak_ptr<SessionHost> host, uint64_t address,
                               uint64_t id, Way way)
    : core_(std::move(core)),
      host_(std::move(host)),
      address_(address),
      id_(id),
      way_(way),
      queue_(std::make_unique<eqp_ipq_t>()) {
    eqp_ipq_init(queue_.get(), kMaxPayload);
}

CommandSession::~CommandSession() { eqp_ipq_release(queue_.get()); }

// Input may split or join packets at any byte. The bytes are queued once, then the loop takes out
// packets until the queue asks for more, so one call can handle several requests or none.
void CommandSession::feed(std::span<const uint8_t> bytes) {
    if (bytes.empty() || !core_->running()) {
        return;
    }
    eqp_ipq_append(queue_.get(), bytes.data(), static_cast<uint32_t>(bytes.size()));
    for (;;) {
        const int result = eqp_ipq_process(queue_.get());
        if (result == EQP_IPQ_NEED_MORE) {
            return;
        }
        if (result == EQP_IPQ_PACKET) {
            handle_packet();
        } else {
            // A result that is neither a packet nor a request for more bytes is logged as
            // malformed and gets no answer; the loop then goes on.
            LogEntry entry;
            entry.kind = EntryKind::kMalformed;
            entry.way = way_;
            entry.connection = id_;
            entry.operation = queue_->operation_id;
            entry.transaction_id = queue_->transaction_id;
            entry.payload_ok = false;
            core_->log().add(std::move(entry));
        }
        // Released only now, because the handling above reads the packet's fields from the queue.
        eqp_ipq_release(queue_.get());
    }
}

void CommandSession::send(std::span<const uint8_t> bytes, WriteMode mode) {
    // Once the host is gone the bytes are dropped silently.
    if (auto host = host_.lock()) {
        host->send(address_, bytes, mode);
    }
}

void CommandSession::handle_packet() {
    const eqp_ipq_t& q = *queue_;
    LogEntry entry;
    entry.way = way_;
    entry.connection = id_;
    entry.operation = q.operation_id;
    entry.transaction_id = q.transaction_id;
    // Only requests are answered; another packet type is logged and ends here.
    if (q.type != EQP_TYPE_REQUEST) {
        entry.kind = EntryKind::kMalformed;
        entry.payload_ok = false;
        core_->log().add(std::move(entry));
        return;
    }
    // The reader is given `entry`, so the entry is moved into the log only after the handler has
    // finished with the reader.
    RequestReader in(*queue_, q.payload_length > 0, entry);
    FieldWriter out;
    // Stands when no handler is found for the operation.
    uint32_t status = status::kUnknownOperation;
    std::vector<uint8_t> after_answer;
    if (Handler handle = find_operation(q.operation_id)) {
        Request request{*core_, *this, in, out};
        status = handle(request);
        // A payload that did not read properly overrides whatever status the handler returned.
        if (!in.ok()) {
            status = status::kInvalidPayload;
        }
        after_answer = std::move(request.after_answer);
    }
    entry.payload_ok = in.ok();
    const uint32_t transaction_id = q.transaction_id;
    const uint32_t operation = q.operation_id;
    // Logged before the answer leaves, so that a test holding the answer finds the request.
    core_->log().add(std::move(entry));
    // Fields the handler wrote are sent only with kOk; any other status goes out with no fields.
    answer(transaction_id, operation, status, status == status::kOk ? out.bytes() : std::span<const uint8_t>{});
    if (!after_answer.empty()) {
        core_->deliver_to_all(after_answer);
    }
}

// Applies the fault taken for this operation, if there is one, in a fixed order. With a status, an
// answer_u32 of 7, wrong_type and extra_value all set, the status clears the fields, the 7 becomes
// the only value, an s32 zero replaces it and 0xEEEEEEEE is appended.
void CommandSession::answer(uint32_t transaction_id, uint32_t operation, uint32_t status,
                            std::span<const uint8_t> fields) {
    const OperationFault fault = core_->take_fault(operation).value_or(OperationFault{});
    if (fault.no_answer) {
        return;
    }
    std::vector<uint8_t> values(fields.begin(), fields.end());
    if (fault.status) {
        status = *fault.status;
        values.clear();
    }
    if (fault.answer_u32) {
        FieldWriter value;
        value.u32(*fault.answer_u32);
        values.assign(value.bytes().begin(), value.bytes().end());
    }
    if (fault.wrong_type) {
        values = first_value_as_s32(std::move(values));
    }
    if (fault.extra_value) {
        FieldWriter extra;
        extra.u32(0xEEEEEEEE);
        values.insert(values.end(), extra.bytes().begin(), extra.bytes().end());
    }
    std::vector<uint8_t> packet = frame_packet(
        EQP_TYPE_RESPONSE, faulty_transaction_id(transaction_id, fault.transaction_id), operation, status, values);
    // The wait comes before the row order is held below, and answer_rows_queued() is called after
    // that hold has ended.
    if (fault.race_stream_timer && fault.streams_before > 0) core_->row_race().await_timer_row();
    if (fault.streams_before > 0) {
        // Held over the whole loop, so that making and sending these rows is covered by one hold.
        const auto order = core_->hold_row_order();
        for (uint32_t i = 0; i < fault.streams_before; ++i) {
            send(core_->make_row(fault.streams_before_xds));
        }
    }
    if (fault.race_stream_timer) core_->row_race().answer_rows_queued();
    if (fault.delay.count() > 0) {
        // The callback owns copies of the packet and fault, since this call returns first. It
        // holds the session weakly: if the session is gone when the delay ends, the answer is
        // dropped. weak_from_this() needs the session to be owned by a shared_ptr.
        core_->later(fault.delay, [weak = weak_from_this(), packet, fault] {
            if (auto session = weak.lock()) {
                session->send_answer(packet, fault);
            }
        });
        return;
    }
    send_answer(std::move(packet), fault);
}

void CommandSession::send_answer(std::vector<uint8_t> packet, const OperationFault& fault) {
    // Rows the tracker sends at once after the answer, in the same write: a client reads them
    // together with the answer. They are stamped as the answer leaves, after every row before it.
    const auto order = core_->hold_row_order();
    // Rows are made here and not in answer(), so after a delay they are made when the answer is
    // sent. With streams_after at 0 the packet goes out unchanged.
    for (uint32_t i = 0; i < fault.streams_after; ++i) {
        const std::vector<uint8_t> row = core_->make_row(fault.streams_before_xds);
        packet.insert(packet.end(), row.begin(), row.end());
    }
    send(packet, fault.write_mode);
}

}  // namespace irvos::testing

// Requests on command connections: parsing, logging, the engine's answer with the tests'
// faults applied, and the client's end after a malformed frame or a request the engine does
// not serve.
#include "testing/fake_engine/internal/engine_rules.h"
#include "testing/fake_engine/internal/engine_server.h"
#include "testing/fake_engine/internal/request_event.h"

namespace irvos::testing::fake_engine {
namespace {

// Takes the bytes of a command connection through parsing, logging, answering and output.
// handle_data locks mutex_ and feeds the connection's codec, and the parser calls on_request,
// which passes the request to answer(). There the request is logged, answer_request works out the
// engine's answer, and a fault set for that request type may reshape it before the frame goes to
// output_. State changes such as a new subscription wait in the answer's commit until the fault is
// known. Ending a client comes last, after its answer has been queued.
constexpr uint32_t kWrongIdOffset = 0x10000;

struct RequestCall {
    EngineServer* server;
    CommandConnection* client;
};

uint32_t answer_id(uint32_t request_id, AnswerIdFault fault) {
    switch (fault) {
        case AnswerIdFault::kStale:
            // The arithmetic is unsigned, so a request with id 0 is answered with id 4294967295.
            return request_id - 1;
        case AnswerIdFault::kWrong:
            return request_id + kWrongIdOffset;
        case AnswerIdFault::kNone:
            break;
    }
    return request_id;
}

}  // namespace

void EngineServer::handle_data(int client, const uint8_t* data, size_t size) {
    std::lock_guard lock(mutex_);
    CommandConnection* connection = connections_.command(client);
    if (connection == nullptr) {
        return;  // the engine reads nothing from subscription connections
    }
    // The parser hands back a pointer to this local, which works because the handler runs inside
    // the parse call below.
    RequestCall call{this, connection};
    if (vysp_parse_message(connection->codec->context(), data, size, on_request, &call) == VYSP_ERROR_INVALID_DATA) {
        ClientEvent event;
        event.kind = ClientEventKind::kMalformed;
        event.client = client;
        event.mode = TRANSPORT_MODE_SERVICE_COMMANDS;
        log_.add(std::move(event));
        // This marks the records and closes nothing here; later requests on the connection are
        // still logged, but answer() returns before answering them.
        connections_.end(*connection);
    }
}

void EngineServer::on_request(const vysp_message_t* request, void* user) {
    auto* call = static_cast<RequestCall*>(user);
    call->server->answer(*call->client, *request);
}

// Runs with mutex_ held, inside the parser's handler.
void EngineServer::answer(CommandConnection& client, const vysp_message_t& request) {
    log_.add(request_event(client.client, request));
    if (client.ended) {
        return;  // the engine has forgotten this client and answers nothing
    }
    Answer engine = answer_request(request, client, connections_, config_);
    if (engine.sent) {
        // Taken after the check that there is an answer, so a request the engine leaves unanswered
        // does not reach take().
        const AnswerFault fault = faults_.take(request.type).value_or(AnswerFault{});
        const vysp_op_error_t op_error = fault.op_error.value_or(engine.op_error);
        // A forced "no error" does not count as a refusal, but it cannot grant anything either: a
        // start the engine refused has no commit to run.
        const bool refused_by_fault = fault.op_error.has_value() && op_error != VYSP_OP_ERROR_NO_ERROR;
        if (engine.commit && !refused_by_fault) {
            engine.commit();
        }
        if (!fault.silent) {
            const uint32_t id = answer_id(request.id, fault.transaction_id);
            const Frame frame = client.codec->build([&](vysp_context_t* context, vysp_send_func_t send, void* user) {
                // The order sets the precedence: a head-pose sample wins over the
                // invalid-operation message, and both win over the engine's own answer.
                if (fault.head_pose_instead) {
                    const float position[3] = {0.0F, 0.0F, 600.0F};
                    const float rotation[3] = {};
                    const uint32_t rotation_validity[3] = {1, 1, 1};
                    return vysp_subscription_headpose(context, id, *fault.head_pose_instead, position, rotation, 1,
                                                      rotation_validity, send, user);
                }
                if (fault.invalid_operation) {
                    return vysp_signal_invalid_operation(
                        context, id, fault.op_error.value_or(VYSP_OP_ERROR_INVALID_OPERATION), send, user);
                }
                return engine.build(context, id, op_error, send, user);
            });
            if (!frame.empty()) {
                output_.add(client.client, cut_frame(frame, fault.split, Clock::now() + fault.delay, nullptr));
            }
        }
    }
    // This follows the engine's own verdict, not the altered answer: a failed initialize ends the
    // client even when a fault silences it or reports success.
    if (engine.ends_client) {
        connections_.end(client);
    }
}

}  // namespace irvos::testing::fake_engine

// How the engine answers each request on a command connection: the checks it makes, the op
// error and fields of its answer, the state it changes, and which requests make it forget the
// client. Faults are applied afterwards, by the caller.
#pragma once

#include <functional>

#include "modules/vysp/vysp.h"
#include "testing/fake_engine/fake_engine_config.h"
#include "testing/fake_engine/internal/connections.h"

namespace irvos::testing::fake_engine {

// Builds the answer with the transaction id and op error it is given.
using AnswerBuild = std::function<vysp_error_t(vysp_context_t*, uint32_t id, vysp_op_error_t op_error,
                                               vysp_send_func_t, void*)>;

struct Answer {
    bool sent = false;  // false: the engine answers nothing
    vysp_op_error_t op_error = VYSP_OP_ERROR_NO_ERROR;
    AnswerBuild build;
    std::function<void()> commit;  // the engine's change of state, when there is one
    bool ends_client = false;      // the engine forgets the client after answering
};

// The features of an initialize answer: for a device URL those of that device, without one
// those of device listing.
vysp_features_t engine_features(const FakeEngineConfig& config, const FakeDevice* device);

// The engine's answer to `request` from `client`. Initialize links the connections at once;
// other changes wait in `commit`.
Answer answer_request(const vysp_message_t& request, CommandConnection& client, ConnectionTable& connections,
                      FakeEngineConfig& config);

}  // namespace irvos::testing::fake_engine

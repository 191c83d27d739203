// A decoded request as the client log keeps it: its copy outlives the parser's handler call.
#pragma once

#include "modules/vysp/vysp.h"
#include "testing/fake_engine/client_log.h"

namespace irvos::testing::fake_engine {

ClientEvent request_event(int client, const vysp_message_t& request);

}  // namespace irvos::testing::fake_engine

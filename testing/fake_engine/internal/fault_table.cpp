// Faults counted down per answer.
#include "testing/fake_engine/internal/fault_table.h"

namespace irvos::testing::fake_engine {

// Hands out a copy of the fault set for a request type and uses up one of its counted answers.
std::optional<AnswerFault> FaultTable::take(vysp_op_type_t request_type) {
    auto found = faults_.find(request_type);
    if (found == faults_.end()) {
        return std::nullopt;
    }
    AnswerFault fault = found->second;
    // With times 2 the second take erases the entry; zero or less is never counted down.
    if (found->second.times > 0 && --found->second.times == 0) {
        faults_.erase(found);
    }
    return fault;
}

}  // namespace irvos::testing::fake_engine

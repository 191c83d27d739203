// The answer faults that tests set, per request type, used up answer by answer.
#pragma once

#include <map>
#include <optional>

#include "testing/fake_engine/fake_engine_knobs.h"

namespace irvos::testing::fake_engine {

class FaultTable {
public:
    void set(vysp_op_type_t request_type, const AnswerFault& fault) { faults_[request_type] = fault; }
    void clear() { faults_.clear(); }
    // The fault for the next answer to `request_type`, counting one use of it.
    std::optional<AnswerFault> take(vysp_op_type_t request_type);

private:
    std::map<vysp_op_type_t, AnswerFault> faults_;
};

}  // namespace irvos::testing::fake_engine

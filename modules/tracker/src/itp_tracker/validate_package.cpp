// Checking an answer's values against what an operation expects: their number, then each type.
#include <initializer_list>

#include "modules/tracker/src/itp_tracker/tracker_itp.h"

namespace {

// 0 when the package holds exactly the expected types in order; otherwise the failure line
// is logged by the tracker and 1 returned.
int check(const tracker_itp_t& tracker, const itp_package_t* package, std::initializer_list<itp_value_type_t> types) {
    // The null test must come first, since the count is read through the pointer. Equal counts
    // keep the loop's index inside the package's values, and they also reject an answer with extra
    // values at its end: three values fail against {t1, t2}.
    if (package == nullptr || package->value_count != types.size()) {
        tracker.TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "validate_package");
        return 1;
    }
    uint32_t position = 0;
    for (const itp_value_type_t type : types) {
        // Order matters as well as content. An answer of U32, S64 checked against S64, U32 has the
        // right count but fails at position 0. The expected type is cast because the package's
        // type field is compared as a plain uint32_t.
        if (package->values[position++].type != static_cast<uint32_t>(type)) {
            tracker.TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "validate_package");
            return 1;
        }
    }
    return 0;
}

}  // namespace

// Zero means valid, so a caller that tests the result as a truth value sees true for a mismatch.
// This and the longer forms differ only in how many types they list.
int tracker_itp_t::validate_package(const itp_package_t* package, itp_value_type_t t1) {
    return check(*this, package, {t1});
}

int tracker_itp_t::validate_package(const itp_package_t* package, itp_value_type_t t1, itp_value_type_t t2) {
    return check(*this, package, {t1, t2});
}

int tracker_itp_t::validate_package(const itp_package_t* package, itp_value_type_t t1, itp_value_type_t t2,
                                    itp_value_type_t t3) {
    return check(*this, package, {t1, t2, t3});
}

int tracker_itp_t::validate_package(const itp_package_t* package, itp_value_type_t t1, itp_value_type_t t2,
                                    itp_value_type_t t3, itp_value_type_t t4) {
    return check(*this, package, {t1, t2, t3, t4});
}

int tracker_itp_t::validate_package(const itp_package_t* package, itp_value_type_t t1, itp_value_type_t t2,
                                    itp_value_type_t t3, itp_value_type_t t4, itp_value_type_t t5) {
    return check(*this, package, {t1, t2, t3, t4, t5});
}

// The overloads defined here go from five types straight to eight.
int tracker_itp_t::validate_package(const itp_package_t* package, itp_value_type_t t1, itp_value_type_t t2,
                                    itp_value_type_t t3, itp_value_type_t t4, itp_value_type_t t5,
                                    itp_value_type_t t6, itp_value_type_t t7, itp_value_type_t t8) {
    return check(*this, package, {t1, t2, t3, t4, t5, t6, t7, t8});
}

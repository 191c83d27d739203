// Calibration: a tracker-wide state machine. Start (1010, 1011) opens a calibration for the
// connection that asked; the steps (add, remove, clear, compute, stop) answer the state-error
// status while none is open, as start does while one is; apply (1110) is refused during a
// calibration; retrieve (1100) works at any time.
#include <array>
#include <cmath>

#include "testing/tracker_emulator/internal/calibration_blob.h"
#include "testing/tracker_emulator/internal/command_session.h"
#include "testing/tracker_emulator/internal/emulator_core.h"
#include "testing/tracker_emulator/internal/operations.h"
#include "testing/tracker_emulator/internal/status_codes.h"

namespace irvos::testing {
namespace {

constexpr uint32_t kLeft = 1;
constexpr uint32_t kRight = 2;
constexpr uint32_t kBoth = 3;

uint32_t eyes_of(uint32_t eye) { return eye == kLeft || eye == kRight ? eye : kBoth; }

bool same_point(const CalibrationPoint& p, double x, double y) {
    return std::fabs(p.x - x) < 1e-5 && std::fabs(p.y - y) < 1e-5;
}

uint32_t start(Request& r, bool with_eye) {
    if (with_eye) {
        r.in.u32();
    }
    if (!r.in.ok()) {
        return status::kOk;  // the session answers the invalid payload
    }
    return r.core.with_state([&](TrackerState& s) {
        if (s.calibrating) {
            return status::kStateError;
        }
        s.calibrating = true;
        s.calibrating_connection = r.session.id();
        s.calibration_points.clear();
        s.calibration_points_3d.clear();
        return status::kOk;
    });
}

uint32_t start_both(Request& r) { return start(r, false); }
uint32_t start_eye(Request& r) { return start(r, true); }

// Runs `step` on the state of an open calibration; the state-error status when none is open.
template <typename Step>
uint32_t while_calibrating(Request& r, Step&& step) {
    if (!r.in.ok()) {
        return status::kOk;
    }
    return r.core.with_state([&](TrackerState& s) {
        if (!s.calibrating) {
            return status::kStateError;
        }
        return step(s);
    });
}

// Collects the eyes' samples at (x, y): a little off the point, as a real eye lands.
void collect(TrackerState& s, double x, double y, uint32_t eyes) {
    CalibrationPoint* point = nullptr;
    for (CalibrationPoint& p : s.calibration_points) {
        if (same_point(p, x, y)) {
            point = &p;
        }
    }
    if (point == nullptr) {
        point = &s.calibration_points.emplace_back();
        point->x = static_cast<float>(x);
        point->y = static_cast<float>(y);
    }
    if (eyes != kRight) {
        point->left = CalibrationEye{static_cast<float>(x) - 0.003f, static_cast<float>(y) + 0.002f, 1};
    }
    if (eyes != kLeft) {
        point->right = CalibrationEye{static_cast<float>(x) + 0.003f, static_cast<float>(y) + 0.002f, 1};
    }
}

uint32_t add_point(Request& r) {
    const double x = r.in.f22();
    const double y = r.in.f22();
    const uint32_t eyes = eyes_of(r.in.u32());
    return while_calibrating(r, [&](TrackerState& s) {
        collect(s, x, y, eyes);
        return status::kOk;
    });
}

uint32_t add_point_3d(Request& r) {
    const Point3 p{r.in.f22(), r.in.f22(), r.in.f22()};
    r.in.u32();
    return while_calibrating(r, [&](TrackerState& s) {
        s.calibration_points_3d.push_back(p);
        return status::kOk;
    });
}

// 1032: answers the eyes it collected.
uint32_t add_point_per_eye(Request& r) {
    const double x = r.in.f22();
    const double y = r.in.f22();
    const uint32_t eyes = eyes_of(r.in.u32());
    const uint32_t result = while_calibrating(r, [&](TrackerState& s) {
        collect(s, x, y, eyes);
        return status::kOk;
    });
    if (result == status::kOk) {
        r.out.u32(eyes);
    }
    return result;
}

// 1080: drops the eyes' data at (x, y), and the point once no eye has any.
uint32_t remove_point(Request& r) {
    const double x = r.in.f22();
    const double y = r.in.f22();
    const uint32_t eyes = eyes_of(r.in.u32());
    return while_calibrating(r, [&](TrackerState& s) {
        for (CalibrationPoint& p : s.calibration_points) {
            if (same_point(p, x, y)) {
                if (eyes != kRight) {
                    p.left = CalibrationEye{};
                }
                if (eyes != kLeft) {
                    p.right = CalibrationEye{};
                }
            }
        }
        std::erase_if(s.calibration_points,
                      [](const CalibrationPoint& p) { return p.left.status < 0 && p.right.status < 0; });
        return status::kOk;
    });
}

uint32_t remove_point_3d(Request& r) {
    const Point3 p{r.in.f22(), r.in.f22(), r.in.f22()};
    r.in.u32();
    return while_calibrating(r, [&](TrackerState& s) {
        std::erase(s.calibration_points_3d, p);
        return status::kOk;
    });
}

uint32_t clear(Request& r) {
    return while_calibrating(r, [](TrackerState& s) {
        s.calibration_points.clear();
        s.calibration_points_3d.clear();
        return status::kOk;
    });
}

// The eyes with at least one valid sample: 1 left, 2 right, 3 both, 0 none.
uint32_t calibrated_eyes(const TrackerState& s) {
    uint32_t eyes = 0;
    for (const CalibrationPoint& p : s.calibration_points) {
        eyes |= (p.left.status == 1 ? kLeft : 0) | (p.right.status == 1 ? kRight : 0);
    }
    return eyes;
}

// Computing needs data: without any valid sample it fails.
uint32_t compute(Request& r, bool per_eye) {
    uint32_t eyes = 0;
    const uint32_t result = while_calibrating(r, [&](TrackerState& s) {
        eyes = calibrated_eyes(s);
        if (eyes == 0) {
            return status::kOperationFailed;
        }
        s.calibration = make_calibration_blob(s.calibration_points);
        return status::kOk;
    });
    if (result == status::kOk && per_eye) {
        r.out.u32(eyes);
    }
    return result;
}

uint32_t compute_and_apply(Request& r) { return compute(r, false); }
uint32_t compute_and_apply_per_eye(Request& r) { return compute(r, true); }

uint32_t stop(Request& r) {
    return while_calibrating(r, [](TrackerState& s) {
        s.calibrating = false;
        s.calibrating_connection = 0;
        return status::kOk;
    });
}

uint32_t get_data(Request& r) {
    r.core.with_state([&](const TrackerState& s) {
        r.out.blob(s.calibration.empty() ? make_calibration_blob({}) : s.calibration);
    });
    return status::kOk;
}

// 1110: any non-empty blob is kept as it is and handed back by 1100.
uint32_t set_data(Request& r) {
    std::vector<uint8_t> blob = r.in.blob();
    if (!r.in.ok()) {
        return status::kOk;
    }
    if (blob.empty()) {
        return status::kInvalidParameter;
    }
    return r.core.with_state([&](TrackerState& s) {
        if (s.calibrating) {
            return status::kStateError;
        }
        s.calibration = std::move(blob);
        return status::kOk;
    });
}

constexpr std::array kOperations{
    Operation{1010, start_both},         Operation{1011, start_eye},
    Operation{1020, stop},               Operation{1030, add_point},
    Operation{1031, add_point_3d},       Operation{1032, add_point_per_eye},
    Operation{1060, clear},              Operation{1070, compute_and_apply},
    Operation{1071, compute_and_apply_per_eye}, Operation{1080, remove_point},
    Operation{1081, remove_point_3d},    Operation{1100, get_data},
    Operation{1110, set_data},
};

}  // namespace

std::span<const Operation> calibration_operations() { return kOperations; }

}  // namespace irvos::testing

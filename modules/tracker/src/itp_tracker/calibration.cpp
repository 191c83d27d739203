// The tracker's calibration procedure, step by step: start (1010, 1011), collect and discard
// points in 2D, 3D and per eye (1030, 1031, 1032, 1080, 1081), clear (1060), compute and apply
// (1070, 1071), stop (1020), and the finished calibration in and out as a blob (1110, 1100).
// The tracker keeps the calibration's state; these operations send the steps and report its
// answers. Steps without an answer to read return the request's result without a further log
// line; the per-eye steps and the retrieve log a failure under their own name.
#include "modules/tracker/src/itp/itp_request_builders.h"
#include "modules/tracker/src/itp_tracker/tracker_itp.h"

namespace {

using irvos::tracker::kRequestTimeoutUs;

// How long each step may take the tracker.
constexpr int64_t kAddPoint3dTimeoutUs = 10'000'000;
constexpr int64_t kAddPointTimeoutUs = 15'000'000;
constexpr int64_t kBlobTimeoutUs = 15'000'000;
constexpr int64_t kComputeTimeoutUs = 30'000'000;

constexpr uint32_t k3dProtocol = 0x10004;
constexpr uint32_t kPerEyeProtocol = 0x10008;

}  // namespace

tracker_error_t tracker_itp_t::read_eye(const itp_package_t& answer, tracker_enabled_eye_t* eye) {
    if (validate_package(&answer, ITP_VALUE_TYPE_U32) != 0) return TRACKER_ERROR_INTERNAL;
    *eye = enabled_eye_from(answer.values[0].data.u32);
    return TRACKER_ERROR_NO_ERROR;
}

tracker_error_t tracker_itp_t::calibration_start() {
    return run_request(kRequestTimeoutUs, irvos::tracker::bare_request(itp_calibration_start));
}

tracker_error_t tracker_itp_t::calibration_start_ex(tracker_enabled_eye_t eye) {
    const uint32_t sent = enabled_eye_from(eye);
    return run_request(kRequestTimeoutUs, [sent](uint32_t id, uint8_t* buffer, uint32_t capacity) {
        return itp_calibration_start_enabled_eye(id, sent, buffer, capacity);
    });
}

tracker_error_t tracker_itp_t::calibration_add_point(float x, float y) {
    return run_request(kAddPointTimeoutUs, [x, y](uint32_t id, uint8_t* buffer, uint32_t capacity) {
        return itp_calibration_add_point(id, TRACKER_ENABLED_EYE_BOTH, x, y, buffer, capacity);
    });
}

tracker_error_t tracker_itp_t::calibration_add_point_3d(float x, float y, float z) {
    if (below(k3dProtocol)) return TRACKER_ERROR_NOT_SUPPORTED;
    return run_request(kAddPoint3dTimeoutUs, [x, y, z](uint32_t id, uint8_t* buffer, uint32_t capacity) {
        return itp_calibration_add_point_3d(id, TRACKER_ENABLED_EYE_BOTH, x, y, z, buffer, capacity);
    });
}

// `collected` receives the eyes the tracker collected data for. A missing pointer is refused
// instead of written through.
tracker_error_t tracker_itp_t::calibration_add_point_per_eye(float x, float y, tracker_enabled_eye_t requested,
                                                             tracker_enabled_eye_t* collected) {
    if (below(kPerEyeProtocol)) return TRACKER_ERROR_NOT_SUPPORTED;
    if (collected == nullptr) {
        return TRACKER_ITP_LOG(TRACKER_ERROR_INVALID_PARAMETER, "calibration_add_point_per_eye");
    }
    const uint32_t sent = enabled_eye_from(requested);
    const auto build = [x, y, sent](uint32_t id, uint8_t* buffer, uint32_t capacity) {
        return itp_calibration_add_point_per_eye(id, sent, x, y, buffer, capacity);
    };
    const auto read = [this, collected](const itp_package_t& answer) { return read_eye(answer, collected); };
    return TRACKER_ITP_LOG(run_request(kAddPoint3dTimeoutUs, build, read), "calibration_add_point_per_eye");
}

tracker_error_t tracker_itp_t::calibration_remove_point(float x, float y) {
    return run_request(kRequestTimeoutUs, [x, y](uint32_t id, uint8_t* buffer, uint32_t capacity) {
        return itp_calibration_remove_point(id, TRACKER_ENABLED_EYE_BOTH, x, y, buffer, capacity);
    });
}

tracker_error_t tracker_itp_t::calibration_remove_point_3d(float x, float y, float z) {
    if (below(k3dProtocol)) return TRACKER_ERROR_NOT_SUPPORTED;
    return run_request(kRequestTimeoutUs, [x, y, z](uint32_t id, uint8_t* buffer, uint32_t capacity) {
        return itp_calibration_remove_point_3d(id, TRACKER_ENABLED_EYE_BOTH, x, y, z, buffer, capacity);
    });
}

// The same request as removing a 2D point, with the chosen eye in place of both.
tracker_error_t tracker_itp_t::calibration_remove_point_per_eye(float x, float y, tracker_enabled_eye_t eye) {
    if (below(kPerEyeProtocol)) return TRACKER_ERROR_NOT_SUPPORTED;
    const uint32_t sent = enabled_eye_from(eye);
    return run_request(kRequestTimeoutUs, [x, y, sent](uint32_t id, uint8_t* buffer, uint32_t capacity) {
        return itp_calibration_remove_point(id, sent, x, y, buffer, capacity);
    });
}

tracker_error_t tracker_itp_t::calibration_clear() {
    return run_request(kRequestTimeoutUs, irvos::tracker::bare_request(itp_calibration_clear));
}

tracker_error_t tracker_itp_t::calibration_compute_and_apply() {
    return run_request(kComputeTimeoutUs,
                       irvos::tracker::bare_request(itp_calibration_calculate_and_set));
}

// `calibrated` receives the eyes the applied calibration covers; a missing pointer is refused.
tracker_error_t tracker_itp_t::calibration_compute_and_apply_per_eye(tracker_enabled_eye_t* calibrated) {
    if (below(kPerEyeProtocol)) return TRACKER_ERROR_NOT_SUPPORTED;
    if (calibrated == nullptr) {
        return TRACKER_ITP_LOG(TRACKER_ERROR_INVALID_PARAMETER, "calibration_compute_and_apply_per_eye");
    }
    const auto build = irvos::tracker::bare_request(itp_calibration_calculate_and_set_per_eye);
    const auto read = [this, calibrated](const itp_package_t& answer) { return read_eye(answer, calibrated); };
    return TRACKER_ITP_LOG(run_request(kComputeTimeoutUs, build, read), "calibration_compute_and_apply_per_eye");
}

tracker_error_t tracker_itp_t::calibration_stop() {
    return run_request(kRequestTimeoutUs, irvos::tracker::bare_request(itp_calibration_stop));
}

// The blob goes out whole in one request, for which the send buffer grows to the blob's size and
// 1,024 bytes more (and stays so); a blob the wire cannot carry is refused before anything is
// sent.
tracker_error_t tracker_itp_t::calibration_apply(const void* data, size_t size) {
    if (data == nullptr) return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "calibration_apply");
    if (!block_fits_wire(size)) return TRACKER_ITP_LOG(TRACKER_ERROR_INVALID_PARAMETER, "calibration_apply");
    const auto build = [data, size](uint32_t id, uint8_t* buffer, uint32_t capacity) {
        return itp_calibration_set_data(id, data, static_cast<uint32_t>(size), buffer, capacity);
    };
    return run_block_request(size, "calibration_apply", kBlobTimeoutUs, build, no_answer_read());
}

tracker_error_t tracker_itp_t::calibration_retrieve(tracker_blob_receiver_t receiver, void* user_data) {
    if (receiver == nullptr) return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "calibration_retrieve");
    const auto read = [this, receiver, user_data](const itp_package_t& answer) {
        return hand_blob(answer, receiver, user_data);
    };
    return TRACKER_ITP_LOG(run_request(kBlobTimeoutUs, irvos::tracker::bare_request(itp_calibration_get_data), read),
                           "calibration_retrieve");
}

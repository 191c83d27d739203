// The calibration module: calibration mode, data collection, compute and apply, the calibration
// result as sorted entries, and the tracker's calibration data. Every client call runs on the
// tracker's task thread; the caller waits.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "research/internal/boundary.h"
#include "research/internal/internal_notifications.h"
#include "research/internal/library.h"
#include "research/internal/status.h"
#include "research/internal/tracker_work.h"
#include "research/qalvo.h"
#include "src/api/irvos_config.h"

// The layout is fixed for callers: the point's position at byte 0, the left eye's position at 8
// and validity at 16, the right eye's at 20 and 28, 32 bytes in all. A member moved or widened
// stops the build here instead of shifting what a caller reads.
static_assert(sizeof(QalvoCalibrationEntry) == 32);
static_assert(offsetof(QalvoCalibrationEntry, left_eye_position) == 8);
static_assert(offsetof(QalvoCalibrationEntry, left_eye_validity) == 16);
static_assert(offsetof(QalvoCalibrationEntry, right_eye_position) == 20);
static_assert(offsetof(QalvoCalibrationEntry, right_eye_validity) == 28);

namespace {

constexpr float kDisplayAreaSetMm = 10.0f;
constexpr size_t kSmallestCalibrationData = 8;  // this much or less counts as no data

IrvosResearchStatus client(irvos_error_t error) { return convert_vy_error_code(error); }

// An unset display area has every coordinate within 10 mm of 0.
bool display_area_valid(const irvos_display_area_t& area) {
    // One coordinate beyond the limit is enough: a top left corner of (-260, 300, 0) answers true
    // at -260. The comparison is strict, so exactly 10 or -10 still counts as unset, and so does a
    // NaN.
    for (const float* corner : {area.top_left_mm_xyz, area.top_right_mm_xyz, area.bottom_left_mm_xyz}) {
        for (int i = 0; i < 3; ++i) {
            if (std::fabs(corner[i]) > kDisplayAreaSetMm) {
                return true;
            }
        }
    }
    return false;
}

// Reports a notification that carries only its type; every other field stays zero. The callers
// here run it inside their tracker work, so on the task thread.
void raise(QalvoEyeTracker* eyetracker, uint32_t type) {
    IrvosResearchNotification notification{};
    notification.notification_type = type;
    report_notification(eyetracker, notification);
}

// Checks the handle and the pointers, then runs work(tracker, device) on the task thread.
template <typename Work>
IrvosResearchStatus on_tracker(IrvosResearchEyeTracker eyetracker, bool pointers_given, Work&& work) {
    // A refused handle or pointer returns before the work is queued, so outputs stay unwritten.
    // Work may hold references and pointers into the caller's frame only because the caller waits
    // for it.
    return at_boundary([&]() -> IrvosResearchStatus {
        QalvoEyeTracker* acting = nullptr;
        const IrvosResearchStatus checked = eyetracker_check_handle(eyetracker, pointers_given, &acting);
        return checked != QALVO_STATUS_OK ? checked : eyetracker_run(acting, work);
    });
}

// `user_data` must be a std::vector<uint8_t>. Each delivery replaces the former content, so the
// last one stands.
void copy_whole_blob(const void* data, size_t size, void* user_data) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    static_cast<std::vector<uint8_t>*>(user_data)->assign(bytes, bytes + size);
}

// Buffer and capacity go in, size and too_small come out. Without a delivery the size stays 0.
struct RetrieveTarget {
    uint8_t* buffer;
    uint64_t capacity;
    uint64_t size = 0;
    bool too_small = false;
};

void copy_into_buffer(const void* data, size_t size, void* user_data) {
    auto* target = static_cast<RetrieveTarget*>(user_data);
    // The full size is recorded even when nothing is copied, so that the caller learns how much
    // room to provide.
    target->size = size;
    // Capacity 0 only asks for the size: for a blob of 500 bytes it gives size 500 and no
    // complaint, while capacity 100 gives size 500 and too_small. Nothing is copied in either
    // case.
    if (target->capacity >= size) {
        // An empty blob may meet a null buffer, which memcpy must not be given even for 0 bytes.
        if (size != 0) {
            std::memcpy(target->buffer, data, size);
        }
    } else if (target->capacity != 0) {
        target->too_small = true;
    }
}

// Shared by the two parses of a calibration: the first raises `count`, the second fills `points`
// up to `limit`.
struct Points {
    std::vector<irvos_calibration_point_data_t> points;
    size_t count = 0;
    size_t limit = 0;
};

void count_point(const irvos_calibration_point_data_t*, void* user_data) { ++static_cast<Points*>(user_data)->count; }

void keep_point(const irvos_calibration_point_data_t* point, void* user_data) {
    auto* points = static_cast<Points*>(user_data);
    // Holds the second parse to the number counted by the first. With that many reserved
    // beforehand, push_back never has to allocate inside the parser's callback.
    if (points->points.size() < points->limit) {
        points->points.push_back(*point);
    }
}

}  // namespace

extern "C" {

IrvosResearchStatus qalvo_enter_calibration_mode(IrvosResearchEyeTracker eyetracker) {
    return on_tracker(eyetracker, true, [](QalvoEyeTracker* target, irvos_device_t* device) -> IrvosResearchStatus {
        const IrvosResearchCapabilities capabilities = eyetracker_get_capabilities(target);
        // Trackers with the HMD calibration capability skip the display area check; for others an
        // area that reads as unset refuses the calibration before it starts.
        if ((capabilities & IRVOS_RESEARCH_CAPABILITY_HMD_CALIBRATION) == 0) {
            irvos_display_area_t area{};
            // A display area that cannot be read does not stop the calibration.
            if (irvos_get_display_area(device, &area) == IRVOS_ERROR_NO_ERROR && !display_area_valid(area)) {
                return QALVO_STATUS_DISPLAY_AREA_NOT_VALID;
            }
        }
        const IrvosResearchStatus started = client(irvos_calibration_start(device, IRVOS_ENABLED_EYE_BOTH));
        if (started != QALVO_STATUS_OK) {
            return started;
        }
        // Raised as soon as the start succeeds, before the clear. A clear that fails gives the
        // returned status, but by then the mode is entered and its notification reported.
        raise(target, IRVOS_RESEARCH_NOTIFICATION_CALIBRATION_MODE_ENTERED);
        return client(irvos_calibration_clear(device));
    });
}

IrvosResearchStatus qalvo_leave_calibration_mode(IrvosResearchEyeTracker eyetracker) {
    return on_tracker(eyetracker, true, [](QalvoEyeTracker* target, irvos_device_t* device) -> IrvosResearchStatus {
        const IrvosResearchStatus stopped = client(irvos_calibration_stop(device));
        // A stop that fails raises nothing, so listeners hear of the end only when the client
        // confirmed it.
        if (stopped == QALVO_STATUS_OK) {
            raise(target, IRVOS_RESEARCH_NOTIFICATION_CALIBRATION_MODE_LEFT);
        }
        return stopped;
    });
}

IrvosResearchStatus qalvo_screen_based_calibration_collect_data(IrvosResearchEyeTracker eyetracker, float x, float y) {
    return on_tracker(eyetracker, true, [x, y](QalvoEyeTracker*, irvos_device_t* device) -> IrvosResearchStatus {
        // The coordinates are passed on unchecked; the client's answer decides about values out of
        // range.
        return client(irvos_calibration_collect_data_2d(device, x, y));
    });
}

IrvosResearchStatus qalvo_screen_based_calibration_discard_data(IrvosResearchEyeTracker eyetracker, float x, float y) {
    return on_tracker(eyetracker, true, [x, y](QalvoEyeTracker*, irvos_device_t* device) -> IrvosResearchStatus {
        return client(irvos_calibration_discard_data_2d(device, x, y));
    });
}

IrvosResearchStatus qalvo_screen_based_monocular_calibration_collect_data(IrvosResearchEyeTracker eyetracker, float x,
                                                                          float y, int32_t eyes, int32_t* collected) {
    return on_tracker(eyetracker, collected != nullptr,
                      [x, y, eyes, collected](QalvoEyeTracker*, irvos_device_t* device) -> IrvosResearchStatus {
                          // A local takes the client's answer, so `*collected` changes only on
                          // success.
                          irvos_enabled_eye_t got = IRVOS_ENABLED_EYE_BOTH;
                          // `eyes` is cast, not translated or checked: the public numbers have to
                          // match irvos_enabled_eye_t.
                          const IrvosResearchStatus status = client(irvos_calibration_collect_data_per_eye_2d(
                              device, x, y, static_cast<irvos_enabled_eye_t>(eyes), &got));
                          if (status == QALVO_STATUS_OK) {
                              *collected = got;
                          }
                          return status;
                      });
}

IrvosResearchStatus qalvo_screen_based_monocular_calibration_discard_data(IrvosResearchEyeTracker eyetracker, float x,
                                                                          float y, int32_t eyes) {
    return on_tracker(eyetracker, true, [x, y, eyes](QalvoEyeTracker*, irvos_device_t* device) -> IrvosResearchStatus {
        // The same unchecked cast as in the collecting call, so both read a given number as the
        // same eyes.
        return client(irvos_calibration_discard_data_per_eye_2d(device, x, y, static_cast<irvos_enabled_eye_t>(eyes)));
    });
}

IrvosResearchStatus qalvo_hmd_based_calibration_collect_data(IrvosResearchEyeTracker eyetracker, float x, float y,
                                                             float z) {
    return on_tracker(eyetracker, true, [x, y, z](QalvoEyeTracker*, irvos_device_t* device) -> IrvosResearchStatus {
        return client(irvos_calibration_collect_data_3d(device, x, y, z));
    });
}

IrvosResearchStatus qalvo_calibration_compute_and_apply(IrvosResearchEyeTracker eyetracker) {
    return on_tracker(eyetracker, true, [](QalvoEyeTracker*, irvos_device_t* device) -> IrvosResearchStatus {
        return client(irvos_calibration_compute_and_apply(device));
    });
}

IrvosResearchStatus qalvo_calibration_monocular_compute_and_apply(IrvosResearchEyeTracker eyetracker,
                                                                  int32_t* calibrated) {
    return on_tracker(eyetracker, calibrated != nullptr,
                      [calibrated](QalvoEyeTracker*, irvos_device_t* device) -> IrvosResearchStatus {
                          // Written to `*calibrated` only after success; on failure the caller's
                          // value stays as it was.
                          irvos_enabled_eye_t eyes = IRVOS_ENABLED_EYE_BOTH;
                          const IrvosResearchStatus status =
                              client(irvos_calibration_compute_and_apply_per_eye(device, &eyes));
                          if (status == QALVO_STATUS_OK) {
                              *calibrated = eyes;
                          }
                          return status;
                      });
}

IrvosResearchStatus qalvo_calibration_get_calibration_result(IrvosResearchEyeTracker eyetracker,
                                                             QalvoCalibrationEntry* entries, uint64_t capacity,
                                                             uint64_t* count) {
    // Null entries are accepted only with capacity 0, the call that asks for the count.
    const bool given = count != nullptr && (entries != nullptr || capacity == 0);
    return on_tracker(eyetracker, given, [&](QalvoEyeTracker*, irvos_device_t* device) -> IrvosResearchStatus {
        std::vector<uint8_t> data;
        IrvosResearchStatus status = client(irvos_calibration_retrieve(device, copy_whole_blob, &data));
        if (status != QALVO_STATUS_OK) {
            return status;
        }
        Points points;
        // The first pass over the retrieved blob only counts, so the capacity is judged before any
        // point is stored.
        status = client(irvos_calibration_parse(library_api(), data.data(), data.size(), count_point, &points));
        if (status != QALVO_STATUS_OK) {
            return status;
        }
        const size_t n = points.count;
        *count = n;
        // With 9 points, capacity 0 answers OK and capacity 5 answers buffer too small; both set
        // the count to 9 and leave the entries alone. No points is OK at any capacity.
        if (n == 0 || capacity < n) {
            return n > 0 && capacity != 0 ? QALVO_STATUS_BUFFER_TOO_SMALL : QALVO_STATUS_OK;
        }
        points.limit = n;
        points.points.reserve(n);
        // Parses the same bytes again, now keeping the points.
        status = client(irvos_calibration_parse(library_api(), data.data(), data.size(), keep_point, &points));
        if (status != QALVO_STATUS_OK) {
            return status;
        }
        // Byte order of the stored position puts the points of one position next to each other.
        std::sort(points.points.begin(), points.points.end(),
                  [](const irvos_calibration_point_data_t& a, const irvos_calibration_point_data_t& b) {
                      // This order is not numeric: on a little-endian machine 0.5 (00 00 00 3F)
                      // comes before 0.1 (CD CC CC 3D). Unlike a float comparison it stays
                      // consistent with NaN. Samples of one position keep no particular order
                      // among themselves.
                      return std::memcmp(a.point_xy, b.point_xy, sizeof a.point_xy) < 0;
                  });
        *count = points.points.size();
        // At most n points were kept and capacity is at least n, so the index stays inside
        // `entries`.
        for (size_t i = 0; i < points.points.size(); ++i) {
            const irvos_calibration_point_data_t& p = points.points[i];
            // The braces fill members by position, so their order has to follow the declaration of
            // QalvoCalibrationEntry.
            entries[i] = {{p.point_xy[0], p.point_xy[1]},
                          {p.left_position_xy[0], p.left_position_xy[1]},
                          convert_vy_calibration_eye_validity(p.left_status),
                          {p.right_position_xy[0], p.right_position_xy[1]},
                          convert_vy_calibration_eye_validity(p.right_status)};
        }
        return QALVO_STATUS_OK;
    });
}

IrvosResearchStatus qalvo_calibration_retrieve(IrvosResearchEyeTracker eyetracker, void* buffer, uint64_t capacity,
                                               uint64_t* size) {
    const bool given = size != nullptr && (buffer != nullptr || capacity == 0);
    return on_tracker(eyetracker, given, [&](QalvoEyeTracker*, irvos_device_t* device) -> IrvosResearchStatus {
        RetrieveTarget target{static_cast<uint8_t*>(buffer), capacity};
        // The size is written whatever the status: a blob of 9 bytes reports 9, one of 8 reports
        // 0, and a retrieve that delivers nothing reports 0.
        const IrvosResearchStatus status = client(irvos_calibration_retrieve(device, copy_into_buffer, &target));
        *size = target.size <= kSmallestCalibrationData ? 0 : target.size;
        // A buffer too small takes precedence over the client's own status.
        return target.too_small ? QALVO_STATUS_BUFFER_TOO_SMALL : status;
    });
}

IrvosResearchStatus qalvo_calibration_apply(IrvosResearchEyeTracker eyetracker, const void* data, uint64_t size) {
    // Null data passes only with size 0; what an empty calibration means is left to the client.
    return on_tracker(eyetracker, data != nullptr || size == 0,
                      [data, size](QalvoEyeTracker*, irvos_device_t* device) -> IrvosResearchStatus {
                          return client(irvos_calibration_apply(device, data, static_cast<size_t>(size)));
                      });
}

}  // extern "C"

// Starting and stopping the tracker's streams, and the agreed protocol version. Each switch is
// one request of the common pattern (see run_request) without an answer to read; the device
// core counts its subscribers, the tracker keeps no record of what runs.
#include "modules/tracker/src/itp/itp_request_builders.h"
#include "modules/tracker/src/itp_tracker/tracker_itp.h"

tracker_error_t tracker_itp_t::subscribe(itp_xds_stream_t stream) {
    // An empty column list asks for every column.
    return run_request(irvos::tracker::kRequestTimeoutUs, [stream](uint32_t id, uint8_t* buffer, uint32_t capacity) {
        return itp_xds_subscribe(id, stream, nullptr, 0, buffer, capacity);
    });
}

tracker_error_t tracker_itp_t::unsubscribe(itp_xds_stream_t stream) {
    return run_request(irvos::tracker::kRequestTimeoutUs, [stream](uint32_t id, uint8_t* buffer, uint32_t capacity) {
        return itp_xds_unsubscribe(id, stream, buffer, capacity);
    });
}

tracker_error_t tracker_itp_t::gaze_start() { return subscribe(ITP_XDS_STREAM_GAZE); }
tracker_error_t tracker_itp_t::gaze_stop() { return unsubscribe(ITP_XDS_STREAM_GAZE); }
tracker_error_t tracker_itp_t::presence_start() { return subscribe(ITP_XDS_STREAM_PRESENCE); }
tracker_error_t tracker_itp_t::presence_stop() { return unsubscribe(ITP_XDS_STREAM_PRESENCE); }
tracker_error_t tracker_itp_t::image_start() { return subscribe(ITP_XDS_STREAM_IMAGE); }
tracker_error_t tracker_itp_t::image_stop() { return unsubscribe(ITP_XDS_STREAM_IMAGE); }
tracker_error_t tracker_itp_t::clean_ir_start() { return subscribe(ITP_XDS_STREAM_CLEAN_IR); }
tracker_error_t tracker_itp_t::clean_ir_stop() { return unsubscribe(ITP_XDS_STREAM_CLEAN_IR); }
tracker_error_t tracker_itp_t::wearable_start() { return subscribe(ITP_XDS_STREAM_WEARABLE); }
tracker_error_t tracker_itp_t::wearable_stop() { return unsubscribe(ITP_XDS_STREAM_WEARABLE); }
tracker_error_t tracker_itp_t::diagnostics_image_start() { return subscribe(ITP_XDS_STREAM_DIAGNOSTICS_IMAGE); }
tracker_error_t tracker_itp_t::diagnostics_image_stop() { return unsubscribe(ITP_XDS_STREAM_DIAGNOSTICS_IMAGE); }
tracker_error_t tracker_itp_t::digital_syncport_data_start() { return subscribe(ITP_XDS_STREAM_DIGITAL_SYNCPORT); }
tracker_error_t tracker_itp_t::digital_syncport_data_stop() { return unsubscribe(ITP_XDS_STREAM_DIGITAL_SYNCPORT); }
tracker_error_t tracker_itp_t::custom_stream_start() { return subscribe(ITP_XDS_STREAM_CUSTOM); }
tracker_error_t tracker_itp_t::custom_stream_stop() { return unsubscribe(ITP_XDS_STREAM_CUSTOM); }

#if defined(IRVOS_PLATMOD_BUILD)
tracker_error_t tracker_itp_t::et_image_start() { return subscribe(ITP_XDS_STREAM_ET_IMAGE); }
tracker_error_t tracker_itp_t::et_image_stop() { return unsubscribe(ITP_XDS_STREAM_ET_IMAGE); }
#endif

// The itp tracker has no head-pose stream.
tracker_error_t tracker_itp_t::head_pose_start() { return TRACKER_ERROR_NOT_SUPPORTED; }
tracker_error_t tracker_itp_t::head_pose_stop() { return TRACKER_ERROR_NOT_SUPPORTED; }

// The version agreed at the last successful connection; no request, no lock.
tracker_error_t tracker_itp_t::get_device_protocol_version(uint32_t* version) {
    if (version == nullptr) return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "get_device_protocol_version");
    *version = protocol_version_.load();
    return TRACKER_ERROR_NO_ERROR;
}

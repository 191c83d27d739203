// The tracker interface's stream numbering (tracker_stream_id_t) against the itp parser's
// (itp_xds_stream_t), which differ in order and in the streams they know.
#pragma once

#include "modules/tracker/src/itp/itp_parser.h"
#include "modules/tracker/tracker.h"

namespace irvos::tracker {

// 0..10 by table (the platform module's revision: 0..11, 11 the eye-tracker image); a value
// beyond the table gives TRACKER_STREAM_ID_1283.
tracker_stream_id_t stream_id_from_xds_stream(uint32_t stream);
// Gaze to digital sync port (1..9), and in the revision the eye-tracker image (11); any other id
// (head pose, 1283, none) gives ITP_XDS_STREAM_NONE, which a request sends as stream 0.
itp_xds_stream_t xds_stream_from_stream_id(tracker_stream_id_t id);

}  // namespace irvos::tracker

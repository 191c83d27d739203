// Converting between the tracker interface's and the itp parser's stream numbering.
#include "modules/tracker/src/itp_tracker/stream_ids.h"

#include <iterator>

namespace irvos::tracker {

tracker_stream_id_t stream_id_from_xds_stream(uint32_t stream) {
    // The position is the parser's stream number, so entries may not be reordered or dropped.
    // Number 4 has no named counterpart and yields TRACKER_STREAM_ID_1283, which moves presence to
    // 5.
    static constexpr tracker_stream_id_t kByXdsStream[] = {
        TRACKER_STREAM_ID_NONE,     TRACKER_STREAM_ID_GAZE,     TRACKER_STREAM_ID_IMAGE,
        TRACKER_STREAM_ID_CLEAN_IR, TRACKER_STREAM_ID_1283,     TRACKER_STREAM_ID_PRESENCE,
        TRACKER_STREAM_ID_WEARABLE, TRACKER_STREAM_ID_1290,     TRACKER_STREAM_ID_CUSTOM,
        TRACKER_STREAM_ID_DIAGNOSTICS_IMAGE, TRACKER_STREAM_ID_DIGITAL_SYNCPORT,
#if defined(IRVOS_PLATMOD_BUILD)
        TRACKER_STREAM_ID_ET_IMAGE,
#endif
    };
    // Number 11 shows the build difference: the table has 11 entries without the revision, so 11
    // falls out here, and 12 with it, so 11 is found.
    if (stream >= std::size(kByXdsStream)) return TRACKER_STREAM_ID_1283;
    return kByXdsStream[stream];
}

itp_xds_stream_t xds_stream_from_stream_id(tracker_stream_id_t id) {
    // Indexed by tracker id and no mirror of the table above: presence is 4 here but 5 there. The
    // head pose entry holds position 10 so that the eye-tracker image lands on 11.
    static constexpr itp_xds_stream_t kByStreamId[] = {
        ITP_XDS_STREAM_NONE,     ITP_XDS_STREAM_GAZE,   ITP_XDS_STREAM_IMAGE,
        ITP_XDS_STREAM_CLEAN_IR, ITP_XDS_STREAM_PRESENCE, ITP_XDS_STREAM_WEARABLE,
        ITP_XDS_STREAM_1290,     ITP_XDS_STREAM_CUSTOM, ITP_XDS_STREAM_DIAGNOSTICS_IMAGE,
        ITP_XDS_STREAM_DIGITAL_SYNCPORT,
#if defined(IRVOS_PLATMOD_BUILD)
        ITP_XDS_STREAM_NONE,  // head pose: not an itp stream
        ITP_XDS_STREAM_ET_IMAGE,
#endif
    };
    return id < std::size(kByStreamId) ? kByStreamId[id] : ITP_XDS_STREAM_NONE;
}

}  // namespace irvos::tracker

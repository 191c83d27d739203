// The request builders: one per operation, each the operation's payload fields in wire order.
#include "modules/tracker/src/itp/itp_request_builders.h"

#include "modules/tracker/src/itp/internal/parser.h"
#include "modules/tracker/src/itp/internal/request.h"

using irvos::itp::Request;

namespace {

// Gives the header's macro a uint32_t type for its one use, the empty list that closes the payload
// of itp_xconfig_set. The value is part of the wire format, so changing the macro changes what the
// tracker receives.
constexpr uint32_t kDisplayAreaListAttribute = ITP_DISPLAY_AREA_LIST_ATTRIBUTE;

}  // namespace

extern "C" {

// Turns the caller's stream index into the id used on the wire. Indexes 1 to 10 have an id and any
// other index yields 0, so 0 means "no such stream". The three xds builders that take a stream go
// through this function. The response reader maps the other way, with stream_from_xds_id.
uint32_t itp_xds_stream_id(itp_xds_stream_t stream) { return irvos::itp::xds_id_from_stream(stream); }

// Takes an optional definition: pass null when the description of the answer is not wanted.
// parse_response looks the definition up by operation id itself, so leaving it out here does not
// affect how the answer is read.
uint32_t itp_upgrade_channel_protocol(uint32_t transaction_id, const uint32_t* versions, uint32_t count, void* buffer,
                                      uint32_t buffer_size, itp_response_definition_t* definition) {
    // The pattern shared by the builders: a temporary Request wraps the caller's buffer, each
    // chained call appends one part of the payload, and finish supplies the transaction and
    // operation ids and gives the length. No step is checked here, because a failure anywhere in
    // the chain shows up as a final result of 0. The order of the calls is the order on the wire,
    // so reordering them changes the message.
    return Request(buffer, buffer_size).u32_arr(versions, count).finish(transaction_id, 1000, definition);
}

uint32_t itp_calibration_start(uint32_t transaction_id, void* buffer, uint32_t buffer_size) {
    // With no payload the request is just the header, so success returns 24. Finish is called
    // without a definition, so the caller gets no description of the answer from this builder.
    return Request(buffer, buffer_size).finish(transaction_id, 1010);
}

uint32_t itp_calibration_start_enabled_eye(uint32_t transaction_id, uint32_t enabled_eye, void* buffer,
                                           uint32_t buffer_size) {
    // Differs from operation 1010 by its one payload field, the eye selector, which is written as
    // given with no range check here.
    return Request(buffer, buffer_size).u32(enabled_eye).finish(transaction_id, 1011);
}

uint32_t itp_calibration_stop(uint32_t transaction_id, void* buffer, uint32_t buffer_size) {
    return Request(buffer, buffer_size).finish(transaction_id, 1020);
}

uint32_t itp_calibration_add_point(uint32_t transaction_id, uint32_t enabled_eye, float x, float y, void* buffer,
                                   uint32_t buffer_size) {
    // The payload order is not the parameter order: enabled_eye comes before the coordinates in
    // the signature but after them on the wire. A call with eye 1, x 0.5 and y 0.25 writes 0.5,
    // 0.25, then 1.
    return Request(buffer, buffer_size).f22x42(x).f22x42(y).u32(enabled_eye).finish(transaction_id, 1030);
}

uint32_t itp_calibration_add_point_3d(uint32_t transaction_id, uint32_t enabled_eye, float x, float y, float z,
                                      void* buffer, uint32_t buffer_size) {
    // Same layout as operation 1030 with z inserted between y and the eye, so the eye is still the
    // last field.
    return Request(buffer, buffer_size).f22x42(x).f22x42(y).f22x42(z).u32(enabled_eye).finish(transaction_id, 1031);
}

uint32_t itp_calibration_add_point_per_eye(uint32_t transaction_id, uint32_t enabled_eye, float x, float y,
                                           void* buffer, uint32_t buffer_size) {
    // The payload is field for field that of operation 1030. Only the id 1032 tells the two
    // requests apart, so the ids must not be mixed up when one builder is copied from the other.
    return Request(buffer, buffer_size).f22x42(x).f22x42(y).u32(enabled_eye).finish(transaction_id, 1032);
}

uint32_t itp_calibration_clear(uint32_t transaction_id, void* buffer, uint32_t buffer_size) {
    return Request(buffer, buffer_size).finish(transaction_id, 1060);
}

uint32_t itp_calibration_calculate_and_set(uint32_t transaction_id, void* buffer, uint32_t buffer_size) {
    return Request(buffer, buffer_size).finish(transaction_id, 1070);
}

uint32_t itp_calibration_calculate_and_set_per_eye(uint32_t transaction_id, void* buffer, uint32_t buffer_size) {
    // Both calculate requests, 1070 and 1071, are empty. The per-eye variant is selected by the
    // operation id alone, not by a payload field.
    return Request(buffer, buffer_size).finish(transaction_id, 1071);
}

uint32_t itp_calibration_remove_point(uint32_t transaction_id, uint32_t enabled_eye, float x, float y, void* buffer,
                                      uint32_t buffer_size) {
    // Mirrors the layout of itp_calibration_add_point, so the same eye, x and y arguments encode
    // to the same payload fields in both requests. A change to the field order or encoding of one
    // needs the same change in the other.
    return Request(buffer, buffer_size).f22x42(x).f22x42(y).u32(enabled_eye).finish(transaction_id, 1080);
}

uint32_t itp_calibration_remove_point_3d(uint32_t transaction_id, uint32_t enabled_eye, float x, float y, float z,
                                         void* buffer, uint32_t buffer_size) {
    // Mirrors itp_calibration_add_point_3d in the same way: x, y, z, then the eye.
    return Request(buffer, buffer_size).f22x42(x).f22x42(y).f22x42(z).u32(enabled_eye).finish(transaction_id, 1081);
}

uint32_t itp_calibration_get_data(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                                  itp_response_definition_t* definition) {
    return Request(buffer, buffer_size).finish(transaction_id, 1100, definition);
}

uint32_t itp_calibration_set_data(uint32_t transaction_id, const void* data, uint32_t size, void* buffer,
                                  uint32_t buffer_size) {
    // The data goes out as one opaque blob whose content is not inspected here. Null data is
    // accepted only with size 0; null with any other size makes the result 0 instead of a request.
    return Request(buffer, buffer_size).blob(data, size).finish(transaction_id, 1110);
}

uint32_t itp_xds_enumerate_stream_types(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                                        itp_response_definition_t* definition) {
    return Request(buffer, buffer_size).finish(transaction_id, 1200, definition);
}

uint32_t itp_xds_enumerate_stream_type_columns(uint32_t transaction_id, itp_xds_stream_t stream, void* buffer,
                                               uint32_t buffer_size, itp_response_definition_t* definition) {
    // The stream is translated to its wire id first, never sent as the caller's index. An index
    // outside 1 to 10 is sent as id 0, so a caller that wants to reject such an index must test
    // itp_xds_stream_id beforehand.
    return Request(buffer, buffer_size).u32(itp_xds_stream_id(stream)).finish(transaction_id, 1210, definition);
}

uint32_t itp_xds_subscribe(uint32_t transaction_id, itp_xds_stream_t stream, const uint32_t* column_ids, uint32_t count,
                           void* buffer, uint32_t buffer_size) {
    // The stream id must come before the column ids. The columns are passed as the caller's
    // numbers, with no mapping like the one applied to the stream and no check here that they
    // belong to it.
    return Request(buffer, buffer_size)
        .u32(itp_xds_stream_id(stream))
        .u32_arr(column_ids, count)
        .finish(transaction_id, 1220);
}

uint32_t itp_xds_unsubscribe(uint32_t transaction_id, itp_xds_stream_t stream, void* buffer, uint32_t buffer_size) {
    // Carries only the stream id and no column list, so the request names a whole stream and
    // cannot single out some of the columns given to itp_xds_subscribe.
    return Request(buffer, buffer_size).u32(itp_xds_stream_id(stream)).finish(transaction_id, 1230);
}

uint32_t itp_config_get_key(uint32_t transaction_id, const char* key_name, void* buffer, uint32_t buffer_size,
                            itp_response_definition_t* definition) {
    // A null key name gives 0, so the caller must treat 0 as "nothing to send" and not pass the
    // buffer on.
    return Request(buffer, buffer_size).string(key_name).finish(transaction_id, 1310, definition);
}

uint32_t itp_config_get_properties(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                                   itp_response_definition_t* definition) {
    return Request(buffer, buffer_size).finish(transaction_id, 1330, definition);
}

uint32_t itp_get_capabilities(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                              itp_response_definition_t* definition) {
    return Request(buffer, buffer_size).finish(transaction_id, 1350, definition);
}

uint32_t itp_info_get_head_movement_box(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                                        itp_response_definition_t* definition) {
    return Request(buffer, buffer_size).finish(transaction_id, 1400, definition);
}

uint32_t itp_info_get_unit_information(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                                       itp_response_definition_t* definition) {
    return Request(buffer, buffer_size).finish(transaction_id, 1420, definition);
}

uint32_t itp_xconfig_get(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                         itp_response_definition_t* definition) {
    return Request(buffer, buffer_size).finish(transaction_id, 1430, definition);
}

// In a parameter list, [3] is only a pointer to the compiler, so a shorter array is not reported.
// Each corner must point to three readable floats.
uint32_t itp_xconfig_set(uint32_t transaction_id, const float top_left[3], const float top_right[3],
                         const float bottom_left[3], void* buffer, uint32_t buffer_size) {
    // The corners go out as top left, top right, bottom left, and swapping two of them would still
    // build a request of the same shape. The list that follows has a count of 0, so no items come
    // after it, but it still has to be written because it ends the request.
    return Request(buffer, buffer_size)
        .point3d(top_left)
        .point3d(top_right)
        .point3d(bottom_left)
        .list(0, kDisplayAreaListAttribute)
        .finish(transaction_id, 1440);
}

uint32_t itp_info_xconfig_get_writable(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                                       itp_response_definition_t* definition) {
    return Request(buffer, buffer_size).finish(transaction_id, 1460, definition);
}

uint32_t itp_lens_configuration_set(uint32_t transaction_id, const float lens_1[3], const float lens_2[3], void* buffer,
                                    uint32_t buffer_size) {
    // Two points with nothing after them, unlike the display-area request, which needs a closing
    // list. The order of the lenses is the only thing that tells them apart on the wire.
    return Request(buffer, buffer_size).point3d(lens_1).point3d(lens_2).finish(transaction_id, 1470);
}

uint32_t itp_lens_configuration_get(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                                    itp_response_definition_t* definition) {
    return Request(buffer, buffer_size).finish(transaction_id, 1480, definition);
}

uint32_t itp_info_lens_configuration_get_writable(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                                                  itp_response_definition_t* definition) {
    return Request(buffer, buffer_size).finish(transaction_id, 1485, definition);
}

uint32_t itp_info_get_status(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                             itp_response_definition_t* definition) {
    return Request(buffer, buffer_size).finish(transaction_id, 1490, definition);
}

uint32_t itp_diagnostics_dump_images(uint32_t transaction_id, uint32_t first, uint32_t second, void* buffer,
                                     uint32_t buffer_size) {
    // Both numbers are sent unchanged and in parameter order, in contrast to itp_frequencies_set,
    // which swaps its two.
    return Request(buffer, buffer_size).u32(first).u32(second).finish(transaction_id, 1500);
}

uint32_t itp_diagnostics_get_diag(uint32_t transaction_id, uint32_t kind, void* buffer, uint32_t buffer_size,
                                  itp_response_definition_t* definition) {
    return Request(buffer, buffer_size).u32(kind).finish(transaction_id, 1510, definition);
}

uint32_t itp_framerate_get(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                           itp_response_definition_t* definition) {
    return Request(buffer, buffer_size).finish(transaction_id, 1610, definition);
}

uint32_t itp_framerate_set(uint32_t transaction_id, float frequency, void* buffer, uint32_t buffer_size) {
    // The frequency uses the f16x16 encoding, while the calibration coordinates use f22x42. The
    // encodings are not interchangeable, so this call must not be switched to match the other
    // float builders.
    return Request(buffer, buffer_size).f16x16(frequency).finish(transaction_id, 1620);
}

uint32_t itp_framerate_enumerate(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                                 itp_response_definition_t* definition) {
    return Request(buffer, buffer_size).finish(transaction_id, 1630, definition);
}

uint32_t itp_frequencies_get(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                             itp_response_definition_t* definition) {
    return Request(buffer, buffer_size).finish(transaction_id, 1650, definition);
}

uint32_t itp_frequencies_set(uint32_t transaction_id, uint32_t first, uint32_t second, void* buffer,
                             uint32_t buffer_size) {
    // The arguments are swapped on purpose of the wire order: the pair holds second, then first. A
    // call with first 60 and second 120 writes the pair (120, 60). Putting them in parameter order
    // would change the message without any error here.
    return Request(buffer, buffer_size).u32_pair(second, first).finish(transaction_id, 1660);
}

uint32_t itp_frequencies_enumerate(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                                   itp_response_definition_t* definition) {
    return Request(buffer, buffer_size).finish(transaction_id, 1670, definition);
}

uint32_t itp_name_get(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                      itp_response_definition_t* definition) {
    return Request(buffer, buffer_size).finish(transaction_id, 1700, definition);
}

uint32_t itp_name_set(uint32_t transaction_id, const char* name, void* buffer, uint32_t buffer_size) {
    // The name is written as a single string field, and a null name gives 0. The same holds for
    // the mode name in itp_diode_config_set.
    return Request(buffer, buffer_size).string(name).finish(transaction_id, 1710);
}

uint32_t itp_extension_enable(uint32_t transaction_id, uint32_t extension_id, void* buffer, uint32_t buffer_size) {
    return Request(buffer, buffer_size).u32(extension_id).finish(transaction_id, 1800);
}

uint32_t itp_extension_enumerate_available(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                                           itp_response_definition_t* definition) {
    return Request(buffer, buffer_size).finish(transaction_id, 1810, definition);
}

uint32_t itp_extension_enumerate_enabled(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                                         itp_response_definition_t* definition) {
    return Request(buffer, buffer_size).finish(transaction_id, 1820, definition);
}

uint32_t itp_lowblinkmode_get(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                              itp_response_definition_t* definition) {
    return Request(buffer, buffer_size).finish(transaction_id, 1920, definition);
}

uint32_t itp_lowblinkmode_set(uint32_t transaction_id, uint32_t mode, void* buffer, uint32_t buffer_size) {
    // The mode is passed through as a plain number with no range check, so the caller is
    // responsible for giving a value the tracker knows.
    return Request(buffer, buffer_size).u32(mode).finish(transaction_id, 1930);
}

uint32_t itp_diode_config_get(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                              itp_response_definition_t* definition) {
    return Request(buffer, buffer_size).finish(transaction_id, 2010, definition);
}

uint32_t itp_diode_config_set(uint32_t transaction_id, const char* mode_name, void* buffer, uint32_t buffer_size) {
    return Request(buffer, buffer_size).string(mode_name).finish(transaction_id, 2020);
}

uint32_t itp_diode_config_enumerate(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                                    itp_response_definition_t* definition) {
    return Request(buffer, buffer_size).finish(transaction_id, 2030, definition);
}

uint32_t itp_geometry_mounting_get(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                                   itp_response_definition_t* definition) {
    return Request(buffer, buffer_size).finish(transaction_id, 2110, definition);
}

uint32_t itp_power_save_activate(uint32_t transaction_id, void* buffer, uint32_t buffer_size) {
    // On and off are separate operations here, 3000 and 3010, each with an empty payload. Remote
    // wake follows the same scheme with 3040 and 3050, whereas itp_set_tracker_pause_state uses
    // one operation and sends the state as a field.
    return Request(buffer, buffer_size).finish(transaction_id, 3000);
}

uint32_t itp_power_save_deactivate(uint32_t transaction_id, void* buffer, uint32_t buffer_size) {
    return Request(buffer, buffer_size).finish(transaction_id, 3010);
}

uint32_t itp_remote_wake_activate(uint32_t transaction_id, void* buffer, uint32_t buffer_size) {
    return Request(buffer, buffer_size).finish(transaction_id, 3040);
}

uint32_t itp_remote_wake_deactivate(uint32_t transaction_id, void* buffer, uint32_t buffer_size) {
    return Request(buffer, buffer_size).finish(transaction_id, 3050);
}

uint32_t itp_persistent_file_list(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                                  itp_response_definition_t* definition) {
    return Request(buffer, buffer_size).finish(transaction_id, 3060, definition);
}

uint32_t itp_persistent_file_write(uint32_t transaction_id, const char* file_name, const void* data, uint32_t size,
                                   void* buffer, uint32_t buffer_size, itp_response_definition_t* definition) {
    // The file name comes before the content. Either argument can make the result 0: a null name
    // in every case, null data only when size is not 0. Null data with size 0 is accepted and is
    // sent as an empty blob.
    return Request(buffer, buffer_size).string(file_name).blob(data, size).finish(transaction_id, 3070, definition);
}

uint32_t itp_persistent_file_read(uint32_t transaction_id, const char* file_name, void* buffer, uint32_t buffer_size,
                                  itp_response_definition_t* definition) {
    return Request(buffer, buffer_size).string(file_name).finish(transaction_id, 3080, definition);
}

uint32_t itp_persistent_file_erase(uint32_t transaction_id, const char* file_name, void* buffer, uint32_t buffer_size,
                                   itp_response_definition_t* definition) {
    // The payload is the same as that of itp_persistent_file_read, so the id is all that separates
    // a read (3080) from an erase (3090).
    return Request(buffer, buffer_size).string(file_name).finish(transaction_id, 3090, definition);
}

uint32_t itp_set_tracker_pause_state(uint32_t transaction_id, uint32_t state, void* buffer, uint32_t buffer_size) {
    return Request(buffer, buffer_size).u32(state).finish(transaction_id, 3100);
}

uint32_t itp_combined_gaze_factor_set(uint32_t transaction_id, uint32_t enabled_eye, void* buffer,
                                      uint32_t buffer_size) {
    // The eye selector is the whole payload, as in operation 1011. No separate factor value is
    // sent, despite the function's name.
    return Request(buffer, buffer_size).u32(enabled_eye).finish(transaction_id, 3160);
}

uint32_t itp_combined_gaze_factor_get(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                                      itp_response_definition_t* definition) {
    return Request(buffer, buffer_size).finish(transaction_id, 3170, definition);
}

uint32_t itp_custom_command(uint32_t transaction_id, const void* data, uint32_t size, void* buffer,
                            uint32_t buffer_size, itp_response_definition_t* definition) {
    // The caller's bytes are wrapped in a blob field rather than copied in as a raw payload, so
    // they cannot be used to lay out payload fields of their own. The operation id is always 5000;
    // any command number of the caller's has to be inside the data.
    return Request(buffer, buffer_size).blob(data, size).finish(transaction_id, 5000, definition);
}

}  // extern "C"

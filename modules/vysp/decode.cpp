// Reading a verified payload into the flat message record: types 45 to 49 become 4 to 8 (and,
// in the research build, 50 and 51 become 45 and 46), enum fields are folded, texts of types 2
// and 10 point into the frame, every other text is copied, and lists come from the context's
// allocator.
#include <cstring>
#include <new>

#include "modules/vysp/internal/clamps.h"
#include "modules/vysp/internal/decode.h"
#include "modules/vysp/internal/shared_tables.h"
#include "modules/vysp/vysp_schema_generated.h"

namespace irvos::vysp {
namespace {

// Turns a payload that has passed verify_payload into a vysp_message_t. DecodedMessage::read takes
// the id and the union member from the root table, translates the member into a message type, and
// lets read_op fill the matching part of the payload record. List records are allocated through
// the context and noted in lists_, and the destructor gives them back. The message may therefore
// be used only while the DecodedMessage, its context and the payload bytes all exist.
constexpr unsigned kFirstHeadPoseV2 = 45;
constexpr unsigned kLastHeadPoseV2 = 49;
// Members 45 to 49 are the head-pose ops 4 to 8 of the second generation.
constexpr unsigned kHeadPoseV2Shift = kFirstHeadPoseV2 - VYSP_OP_TYPE_REQUEST_HEADPOSE_START;
#if defined(IRVOS_RESEARCH_BUILD)
// The statistics members 50 and 51 read as types 45 and 46.
constexpr unsigned kLastMember = 51;
#else
// Members above 49 read as VYSP_OP_TYPE_NONE in this build.
constexpr unsigned kLastMember = kLastHeadPoseV2;
#endif

#if defined(IRVOS_RESEARCH_BUILD)
// A change to the record that moves its size away from 520 bytes stops the research build here.
static_assert(sizeof(vysp_message_t) == 520, "the research build's message holds the two statistics texts");
#endif

// The message type of a union member from 1 to kLastMember.
constexpr vysp_op_type_t message_type(unsigned member) {
    if (member < kFirstHeadPoseV2) return member;
    // The shift is 45 - 4 = 41, so member 47 becomes type 6.
    if (member <= kLastHeadPoseV2) return member - kHeadPoseV2Shift;
#if defined(IRVOS_RESEARCH_BUILD)
    // These two need their own mapping: the shift would turn 50 and 51 into 9 and 10, which
    // members 9 and 10 already use. Types 45 and 46 are free because the members with those
    // numbers were moved down to 4 and 5.
    if (member == flatbuf::op_union_request_send_statistics) return VYSP_OP_TYPE_REQUEST_SEND_STATISTICS;
    if (member == flatbuf::op_union_response_send_statistics) return VYSP_OP_TYPE_RESPONSE_SEND_STATISTICS;
#endif
    return VYSP_OP_TYPE_NONE;
}

// The cast is unchecked, so Table has to be the schema type that belongs to the union member being
// read. The cases in read_op keep that pairing; op_error_of is the one exception and relies on the
// shared position of its field.
template <typename Table>
const Table& op_as(const void* op) {
    return table_or_empty(static_cast<const Table*>(op));
}

// Every table that carries op_error has it as field 0, so any of them reads it.
uint32_t op_error_of(const void* op) {
    // A code of 8 or more is reported as 1, so 9 becomes 1 while 7 stays 7.
    return fold_op_error(op_as<flatbuf::invalid_operation>(op).op_error());
}

// A template because the two head-pose generations are separate generated types with the same
// accessor names.
template <typename Table>
void read_head_pose(const Table& t, vysp_head_pose_data_t& out) {
    // The high word fills the upper 32 bits: hi 1 and lo 5 give 4294967301, and two words of all
    // ones give -1.
    out.timestamp_us = timestamp_join(t.timestamp_hi(), t.timestamp_lo());
    out.position_x = t.position_x();
    out.position_y = t.position_y();
    out.position_z = t.position_z();
    out.rotation_x = t.rotation_x();
    out.rotation_y = t.rotation_y();
    out.rotation_z = t.rotation_z();
    // One flag covers the whole position, while rotation has one for each axis. They are passed on
    // as received, without the fold that gaze and wearable validity go through.
    out.position_validity = t.position_validity();
    out.rotation_validity_x = t.rotation_validity_x();
    out.rotation_validity_y = t.rotation_validity_y();
    out.rotation_validity_z = t.rotation_validity_z();
}

void read_features(const flatbuf::response_initialize& t, vysp_features_t& out) {
    // feature_4 to feature_7 are not read: no reader assigns them a meaning.
    out.feature_1 = t.feature_1();
    out.feature_2 = t.feature_2();
    out.feature_3 = t.feature_3();
    out.feature_8 = t.feature_8();
    out.feature_9 = t.feature_9();
    out.feature_10 = t.feature_10();
    out.feature_11 = t.feature_11();
    out.feature_12 = t.feature_12();
#if defined(IRVOS_RESEARCH_BUILD)
    out.feature_13 = t.feature_13();
#endif
}

}  // namespace

DecodedMessage::~DecodedMessage() {
    // Only recorded blocks are released, which also covers a read that failed after its first list
    // had been allocated.
    for (size_t i = 0; i < lists_used_; ++i) {
        context_.release(lists_[i]);
    }
}

template <typename Record>
Record* DecodedMessage::allocate_list(size_t count) {
    // An empty list takes no slot in lists_ and no memory, and callers never index the null result
    // because their loops run zero times.
    if (count == 0) {
        return nullptr;
    }
    uint8_t* block = context_.allocate(count * sizeof(Record));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    // The block is recorded before anything else can fail, so the destructor will find it. lists_
    // has two slots, enough for the stream status message, which needs the most; a message with a
    // third list would need a longer array, and read is meant to run once for each object.
    lists_[lists_used_++] = block;
    // The allocator may return used memory, so clearing it makes any field a reader does not
    // assign zero.
    std::memset(block, 0, count * sizeof(Record));
    return reinterpret_cast<Record*>(block);
}

bool DecodedMessage::read(std::span<const uint8_t> payload) {
    // GetRoot follows the offset at the start of the payload without checking it, so
    // verify_payload must have accepted these bytes first.
    const auto* root = flatbuffers::GetRoot<flatbuf::message>(payload.data());
    message_.id = root->id();
    const unsigned raw_type = static_cast<uint8_t>(root->op_type());
    // An absent or unknown member is still a successful read: the handler gets the id with type
    // NONE. The op is not touched, since the verifier lets unknown types pass unexamined.
    if (raw_type == 0 || raw_type > kLastMember) {
        message_.type = VYSP_OP_TYPE_NONE;
        return true;
    }
    message_.type = message_type(raw_type);
    try {
        // The raw member is passed on, not the translated type: members 4 and 45 both become type
        // 4, and only the raw number tells which schema table op points to.
        read_op(raw_type, root->op());
    } catch (const std::bad_alloc&) {
        // The type and some fields may already be set at this point, which is why the caller must
        // drop the message.
        return false;
    }
    return true;
}

void DecodedMessage::read_op(unsigned raw_type, const void* op) {
    auto& p = message_.payload;
    switch (raw_type) {
        case flatbuf::op_union_request_initialize: {
            const auto& t = op_as<flatbuf::request_initialize>(op);
            // No copy is needed because FlatBuffers strings end in a zero byte. A missing text
            // gives null, not an empty string.
            p.request_initialize.url = t.url() != nullptr ? t.url()->c_str() : nullptr;
            p.request_initialize.client_id = t.client_id();
            break;
        }
        case flatbuf::op_union_response_initialize: {
            const auto& t = op_as<flatbuf::response_initialize>(op);
            p.response_initialize.op_error = fold_op_error(t.op_error());
            read_features(t, p.response_initialize.features);
            break;
        }
        case flatbuf::op_union_subscription_headpose:
            read_head_pose(op_as<flatbuf::subscription_headpose>(op), p.head_pose);
            break;
        // Both generations fill the same head_pose record, so a handler cannot tell them apart.
        case flatbuf::op_union_subscription_head_pose_v2:
            read_head_pose(op_as<flatbuf::subscription_head_pose_v2>(op), p.head_pose);
            break;
        case flatbuf::op_union_response_get_display_info: {
            const auto& t = op_as<flatbuf::response_get_display_info>(op);
            auto& out = p.response_get_display_info;
            out.op_error = fold_op_error(t.op_error());
            out.display_id = t.display_id() != nullptr ? t.display_id()->c_str() : nullptr;
            out.physical_size_mm_x = t.physical_size_mm_x();
            out.physical_size_mm_y = t.physical_size_mm_y();
            break;
        }
        case flatbuf::op_union_subscription_gaze_point: {
            const auto& t = op_as<flatbuf::subscription_gaze_point>(op);
            auto& out = p.gaze_point;
            // Only 1 counts as valid; 2 or more reads as 0. The coordinates are copied either way,
            // so a handler has to look at validity first.
            out.validity = fold_validity(t.validity());
            out.timestamp_us = timestamp_join(t.timestamp_hi(), t.timestamp_lo());
            out.x = t.x();
            out.y = t.y();
            break;
        }
        case flatbuf::op_union_response_list_devices: {
            const auto& t = op_as<flatbuf::response_list_devices>(op);
            auto& out = p.response_list_devices;
            out.op_error = fold_op_error(t.op_error());
            // A missing vector is treated like an empty one: null pointer, count 0.
            const size_t count = t.devices() != nullptr ? t.devices()->size() : 0;
            auto* devices = allocate_list<vysp_device_info_t>(count);
            for (size_t i = 0; i < count; ++i) {
                read_device_info(*t.devices()->Get(static_cast<flatbuffers::uoffset_t>(i)), devices[i]);
            }
            out.devices = devices;
            // The cast cannot overflow for a verified payload: each entry takes four bytes and
            // FlatBuffers offsets are 32 bits wide, so the count stays below 2^30.
            out.device_count = static_cast<int32_t>(count);
            break;
        }
        case flatbuf::op_union_request_launch_config_tool:
            p.request_launch_config_tool.tool =
                fold_tool(op_as<flatbuf::request_launch_config_tool>(op).tool());
            break;
        case flatbuf::op_union_response_list_profiles: {
            const auto& t = op_as<flatbuf::response_list_profiles>(op);
            auto& out = p.response_list_profiles;
            out.op_error = fold_op_error(t.op_error());
            const size_t count = t.profiles() != nullptr ? t.profiles()->size() : 0;
            auto* profiles = allocate_list<vysp_profile_t>(count);
            for (size_t i = 0; i < count; ++i) {
                // List entries are read with true, the two single-profile messages below with
                // false.
                read_profile(*t.profiles()->Get(static_cast<flatbuffers::uoffset_t>(i)), true,
                             profiles[i]);
            }
            out.profiles = profiles;
            out.profile_count = static_cast<int32_t>(count);
            break;
        }
        case flatbuf::op_union_response_get_current_profile: {
            const auto& t = op_as<flatbuf::response_get_current_profile>(op);
            p.response_get_current_profile.op_error = fold_op_error(t.op_error());
            // The profile goes into a member of this object, so nothing is allocated. The pointer
            // set below is non-null even when op_error reports a failure.
            read_profile(table_or_empty(t.profile()), false, profile_);
            p.response_get_current_profile.profile = &profile_;
            break;
        }
        case flatbuf::op_union_request_set_current_profile: {
            const auto& t = op_as<flatbuf::request_set_current_profile>(op);
            read_profile(table_or_empty(t.profile()), false, profile_);
            p.request_set_current_profile.profile = &profile_;
            break;
        }
        case flatbuf::op_union_request_notify_stream_status: {
            const auto& t = op_as<flatbuf::request_notify_stream_status>(op);
            auto& out = p.request_notify_stream_status;
            // Returns the filled list and writes its length through `count`, so that pointer and
            // count come from the same vector.
            const auto read_list = [this](const flatbuffers::Vector<uint32_t>* list, int32_t& count) {
                const size_t n = list != nullptr ? list->size() : 0;
                auto* streams = allocate_list<vysp_stream_t>(n);
                for (size_t i = 0; i < n; ++i) {
                    // Values outside 1 to 14 become 0 but keep their place, so 3, 15, 7 reads as
                    // 3, 0, 7 with a count of 3.
                    streams[i] = fold_stream(list->Get(static_cast<flatbuffers::uoffset_t>(i)));
                }
                count = static_cast<int32_t>(n);
                return streams;
            };
            out.started = read_list(t.started(), out.started_count);
            // If this second list cannot be allocated, the first is already in lists_ and is
            // released with the object.
            out.stopped = read_list(t.stopped(), out.stopped_count);
            break;
        }
        case flatbuf::op_union_subscription_wearable: {
            const auto& t = op_as<flatbuf::subscription_wearable>(op);
            auto& out = p.wearable;
            out.timestamp_us = timestamp_join(t.timestamp_hi(), t.timestamp_lo());
            out.first_validity = fold_validity(t.first_validity());
            out.first_x = t.first_x();
            out.first_y = t.first_y();
            out.first_z = t.first_z();
            out.second_validity = fold_validity(t.second_validity());
            out.second_x = t.second_x();
            out.second_y = t.second_y();
            out.second_z = t.second_z();
            break;
        }
        case flatbuf::op_union_subscription_device_list_change: {
            const auto& t = op_as<flatbuf::subscription_device_list_change>(op);
            auto& out = p.device_list_change;
            out.timestamp_us = timestamp_join(t.timestamp_hi(), t.timestamp_lo());
            // The text is copied into an array inside the record, so sizeof gives its full size;
            // it would not if url became a pointer.
            copy_text(out.url, sizeof out.url, t.url());
            // The two directions fold differently: an unknown change of 3 or more reads as 2 here,
            // but change_to_wire sends it as 1.
            out.change = change_from_wire(t.change());
            out.readiness = fold_readiness(t.readiness());
            break;
        }
        case flatbuf::op_union_request_set_fw_upgrade_allowed:
            p.request_set_fw_upgrade_allowed.allowed =
                op_as<flatbuf::request_set_fw_upgrade_allowed>(op).allowed() ? 1 : 0;
            break;
        case flatbuf::op_union_subscription_user_presence: {
            const auto& t = op_as<flatbuf::subscription_user_presence>(op);
            p.user_presence.timestamp_us = timestamp_join(t.timestamp_hi(), t.timestamp_lo());
            // A status of 3 or more reads as 0.
            p.user_presence.status = fold_presence(t.status());
            break;
        }
#if defined(IRVOS_RESEARCH_BUILD)
        case flatbuf::op_union_request_send_statistics: {
            const auto& t = op_as<flatbuf::request_send_statistics>(op);
            copy_text(p.request_send_statistics.key, sizeof p.request_send_statistics.key, t.key());
            copy_text(p.request_send_statistics.value, sizeof p.request_send_statistics.value, t.value());
            break;
        }
        case flatbuf::op_union_response_send_statistics:
#endif
        case flatbuf::op_union_invalid_operation:
        case flatbuf::op_union_response_headpose_start:
        case flatbuf::op_union_response_headpose_stop:
        case flatbuf::op_union_response_gaze_point_start:
        case flatbuf::op_union_response_gaze_point_stop:
        case flatbuf::op_union_response_launch_config_tool:
        case flatbuf::op_union_response_set_current_profile:
        case flatbuf::op_union_response_wearable_start:
        case flatbuf::op_union_response_wearable_stop:
        case flatbuf::op_union_response_device_list_changes_start:
        case flatbuf::op_union_response_device_list_changes_stop:
        case flatbuf::op_union_response_set_fw_upgrade_allowed:
        case flatbuf::op_union_response_user_presence_start:
        case flatbuf::op_union_response_user_presence_stop:
        case flatbuf::op_union_response_head_pose_v2_start:
        case flatbuf::op_union_response_head_pose_v2_stop:
            // All the cases above share the one result record, so a response may join them only if
            // op_error is its first field and it has nothing else to read.
            p.result.op_error = op_error_of(op);
            break;
        // A new member that has fields but no case of its own would also land here, and its
        // message would carry the type with the fields unread.
        default:
            // The requests without fields: the type says it all.
            break;
    }
}

}  // namespace irvos::vysp

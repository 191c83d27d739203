/*
 * Gives the codec tests a live context whose input and output can be inspected. The callbacks
 * handed to the library carry the owning object as user data, so frames, log lines and parsed
 * messages collect there. Built bytes go through send into frames; a test passes those, or bytes
 * assembled by peer_payload and frame, to parse, which reaches handle and fills received. The wire
 * helpers read a finished frame directly, without the parser. Objects registered as user data must
 * keep their address for as long as the context uses them.
 */
#include "modules/vysp/tests/vysp_test_support.h"

#include <algorithm>

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "modules/vysp/internal/context.h"
#include "modules/vysp/internal/frame.h"

namespace irvos::vysp::testing {
namespace {

void* test_alloc(void* user, size_t size) {
    auto* a = static_cast<TestAllocator*>(user);
    // Recorded before the refusal test, so refused requests are listed too.
    a->sizes.push_back(size);
    if (a->failing || a->budget == 0) {
        return nullptr;
    }
    // A budget of 2 serves two calls, reaches 0 and refuses the third; -1 skips both tests and is
    // never lowered.
    if (a->budget > 0) {
        --a->budget;
    }
    ++a->live;
    return std::malloc(size);
}

void test_free(void* user, void* block) {
    // Freeing null is legal and matches no allocation, so it must not lower the live count.
    if (block != nullptr) {
        --static_cast<TestAllocator*>(user)->live;
    }
    std::free(block);
}

void log_line(void* user, vysp_log_level_t level, const char* text) {
    // A line at another level fails whichever test is running.
    EXPECT_EQ(level, VYSP_LOG_LEVEL_ERROR);
    static_cast<LogSink*>(user)->lines.emplace_back(text);
}

}  // namespace

// The record holds a bare pointer to this object, so the allocator must outlive the Codec built on
// it.
vysp_custom_alloc_t TestAllocator::record() { return {this, test_alloc, test_free}; }

vysp_custom_log_t LogSink::record() { return {this, log_line}; }

Codec::Codec(TestAllocator* allocator) {
    const vysp_custom_alloc_t alloc = allocator != nullptr ? allocator->record() : vysp_custom_alloc_t{};
    const vysp_custom_log_t sink = log.record();
    const vysp_error_t created = vysp_context_create(&context_, buffer_, sizeof buffer_,
                                                     allocator != nullptr ? &alloc : nullptr, &sink);
    // ASSERT cannot be used in a constructor, so a failed creation is only reported here, and the
    // destructor tests for a null context.
    EXPECT_EQ(created, VYSP_ERROR_NO_ERROR);
}

// The body runs before the members are destroyed, so the buffer and the log sink still exist while
// the context is torn down.
Codec::~Codec() {
    if (context_ != nullptr) {
        vysp_context_destroy(context_);
    }
}

void Codec::send(const void* data, size_t size, void* user_data) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    static_cast<Codec*>(user_data)->frames.emplace_back(bytes, bytes + size);
}

vysp_error_t Codec::parse(std::span<const uint8_t> bytes) {
    return vysp_parse_message(context_, bytes.data(), bytes.size(), handle, this);
}

size_t Codec::buffered() const { return context_->input_held; }

void Codec::handle(const vysp_message_t* message, void* user_data) {
    auto* self = static_cast<Codec*>(user_data);
    Received r;
    // A shallow copy: payload pointers still refer to the parser's data. Each case below copies
    // what they point to and then nulls them, so no stale pointer stays in received. A new message
    // type with pointers needs its own case.
    r.message = *message;
    auto& p = r.message.payload;
    switch (message->type) {
        case VYSP_OP_TYPE_REQUEST_INITIALIZE:
            r.has_text = p.request_initialize.url != nullptr;
            r.text = r.has_text ? p.request_initialize.url : "";
            p.request_initialize.url = nullptr;
            break;
        case VYSP_OP_TYPE_RESPONSE_GET_DISPLAY_INFO:
            r.has_text = p.response_get_display_info.display_id != nullptr;
            r.text = r.has_text ? p.response_get_display_info.display_id : "";
            p.response_get_display_info.display_id = nullptr;
            break;
        case VYSP_OP_TYPE_RESPONSE_LIST_DEVICES: {
            const auto& list = p.response_list_devices;
            EXPECT_EQ(list.devices == nullptr, list.device_count == 0);
            // With a null pointer and count 0 the range is empty, which assign accepts.
            r.devices.assign(list.devices, list.devices + list.device_count);
            p.response_list_devices.devices = nullptr;
            break;
        }
        case VYSP_OP_TYPE_RESPONSE_LIST_PROFILES: {
            const auto& list = p.response_list_profiles;
            EXPECT_EQ(list.profiles == nullptr, list.profile_count == 0);
            r.profiles.assign(list.profiles, list.profiles + list.profile_count);
            p.response_list_profiles.profiles = nullptr;
            break;
        }
        case VYSP_OP_TYPE_RESPONSE_GET_CURRENT_PROFILE:
            r.profile = *p.response_get_current_profile.profile;
            p.response_get_current_profile.profile = nullptr;
            break;
        case VYSP_OP_TYPE_REQUEST_SET_CURRENT_PROFILE:
            r.profile = *p.request_set_current_profile.profile;
            p.request_set_current_profile.profile = nullptr;
            break;
        case VYSP_OP_TYPE_REQUEST_NOTIFY_STREAM_STATUS: {
            const auto& s = p.request_notify_stream_status;
            r.started.assign(s.started, s.started + s.started_count);
            r.stopped.assign(s.stopped, s.stopped + s.stopped_count);
            p.request_notify_stream_status.started = nullptr;
            p.request_notify_stream_status.stopped = nullptr;
            break;
        }
        default:
            break;
    }
    // Stored before the callback runs, so on_message can already find the copy in received. It is
    // given the original message, whose pointers are still intact.
    self->received.push_back(std::move(r));
    if (self->on_message) {
        self->on_message(*message);
    }
}

Bytes header(uint32_t magic, uint32_t size, uint32_t check) {
    Bytes out(12);
    // Shifting writes the low byte first on any host: a size of 300 (0x12C) becomes 2C 01 00 00 in
    // bytes 4 to 7.
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<uint8_t>(magic >> (8 * i));
        out[4 + i] = static_cast<uint8_t>(size >> (8 * i));
        out[8 + i] = static_cast<uint8_t>(check >> (8 * i));
    }
    return out;
}

Bytes frame(std::span<const uint8_t> payload) {
    const auto size = static_cast<uint32_t>(payload.size());
    const Bytes head = header(kMagic, size, size ^ kMagic);
    Bytes out(head.size() + payload.size());
    std::copy(head.begin(), head.end(), out.begin());
    std::copy(payload.begin(), payload.end(), out.begin() + static_cast<std::ptrdiff_t>(head.size()));
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

Bytes peer_payload(uint32_t id, uint8_t type, const MakeOp& make_op, bool force_type) {
    flatbuffers::FlatBufferBuilder fbb;
    // The op is built before StartTable because FlatBuffers does not allow one table to be started
    // inside another.
    const flatbuffers::Offset<void> op = make_op ? make_op(fbb) : flatbuffers::Offset<void>(0);
    const auto start = fbb.StartTable();
    fbb.AddElement<uint32_t>(4, id, 0);
    if (force_type) {
        // AddElement drops a value equal to its default, so a type of 0 reaches the buffer only
        // with defaults forced. The switch is set after the id was added, so an id of 0 is still
        // left out.
        fbb.ForceDefaults(true);
    }
    fbb.AddElement<uint8_t>(6, type, 0);
    fbb.ForceDefaults(false);
    if (!op.IsNull()) {
        fbb.AddOffset(8, op);
    }
    fbb.Finish(flatbuffers::Offset<void>(fbb.EndTable(start)));
    // Copied out because the builder owns the buffer and frees it on return.
    return Bytes(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
}

const uint8_t* payload_of(const Bytes& frame) {
    const uint8_t* payload = frame.data() + kHeaderSize;
    // The payload starts with the root table's offset, counted from the position of that offset
    // itself.
    return payload + flatbuffers::ReadScalar<flatbuffers::uoffset_t>(payload);
}

bool field_present(const void* table, uint16_t vtable_offset) {
    const auto* t = static_cast<const uint8_t*>(table);
    // A table begins with a signed distance that is subtracted to reach its vtable.
    const uint8_t* vtable = t - flatbuffers::ReadScalar<flatbuffers::soffset_t>(t);
    const auto vtable_size = flatbuffers::ReadScalar<flatbuffers::voffset_t>(vtable);
    // A vtable may end before later fields, so the size test must come before the read: with size
    // 8 it holds entries 4 and 6, and asking for 8 gives false. An entry of 0 also means absent.
    return vtable_offset < vtable_size &&
           flatbuffers::ReadScalar<flatbuffers::voffset_t>(vtable + vtable_offset) != 0;
}

bool is_log_line(const std::string& line, const std::string& file, const std::string& error,
                 const std::string& function) {
    const std::string head = file + "(";
    const std::string tail = "): error \"" + error + " in function \"" + function + "\"";
    // Using <= demands at least one character between head and tail, and it keeps the length
    // subtractions below from wrapping.
    if (line.size() <= head.size() + tail.size() || line.compare(0, head.size(), head) != 0 ||
        line.compare(line.size() - tail.size(), tail.size(), tail) != 0) {
        return false;
    }
    const std::string number = line.substr(head.size(), line.size() - head.size() - tail.size());
    // The rest must be digits only: "x.cpp(12): error ..." leaves 12 and passes, while 1a would
    // not.
    return number.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace irvos::vysp::testing

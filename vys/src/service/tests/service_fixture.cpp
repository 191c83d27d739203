// The service core's test fixture.
#include "vys/src/service/tests/service_fixture.h"

#include <cstring>

namespace irvos::vys::testing {
namespace {

using irvos::testing::FakeModuleControl;

template <typename T>
std::vector<T> copy_list(const T* list, int32_t count) {
    // A count below zero must not reach the range constructor, where the end would lie before the
    // start.
    return list == nullptr || count <= 0 ? std::vector<T>{} : std::vector<T>(list, list + count);
}

void record_log(void* context, vys_log_level_t level, const char* text) {
    static_cast<RecordingLog*>(context)->add(level, text);
}

}  // namespace

// --- SentFrames

size_t SentFrames::send(void* context, int32_t client_id, uint32_t server_id, const void* data, size_t size) {
    // The lock is held through the parse, so keep() runs under it and must not take it again.
    auto* self = static_cast<SentFrames*>(context);
    std::lock_guard lock(self->mutex_);
    // The first frame on a connection creates its stream and codec, so parser state is never
    // shared between connections.
    Stream& stream = self->streams_[{client_id, server_id}];
    // One call may complete several messages or none. With 2 messages stored before and 4 after,
    // entries 2 and 3 get this call's bytes as their frame and the earlier ones stay as they were.
    const size_t before = stream.received.size();
    vysp_parse_message(stream.codec->context(), data, size, &SentFrames::keep, &stream);
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = before; i < stream.received.size(); ++i) stream.received[i].frame.assign(bytes, bytes + size);
    // Waiters may be watching different connections, so all of them are woken to check their own.
    self->arrived_.notify_all();
    // The frame has been decoded and kept in full even when half is reported: a 40-byte frame then
    // answers 20.
    return stream.half ? size / 2 : size;
}

// Called by the parser within send(), with the Stream as user. The struct copy is shallow, so data
// behind payload pointers is copied out for the types listed here, while those pointers are still
// good.
void SentFrames::keep(const vysp_message_t* message, void* user) {
    Received copy;
    copy.message = *message;
    const auto& payload = message->payload;
    switch (message->type) {
        case VYSP_OP_TYPE_RESPONSE_GET_DISPLAY_INFO:
            // A null display id leaves text unset, which a test can tell from an empty id.
            if (payload.response_get_display_info.display_id != nullptr) {
                copy.text = payload.response_get_display_info.display_id;
            }
            break;
        case VYSP_OP_TYPE_RESPONSE_LIST_DEVICES:
            copy.devices = copy_list(payload.response_list_devices.devices, payload.response_list_devices.device_count);
            break;
        case VYSP_OP_TYPE_RESPONSE_LIST_PROFILES:
            copy.profiles =
                copy_list(payload.response_list_profiles.profiles, payload.response_list_profiles.profile_count);
            break;
        case VYSP_OP_TYPE_RESPONSE_GET_CURRENT_PROFILE: copy.profile = *payload.response_get_current_profile.profile; break;
        default: break;
    }
    static_cast<Stream*>(user)->received.push_back(std::move(copy));
}

// Hands out a copy, so the caller can read it without the lock while the core goes on sending. A
// connection that has had no stream yet gives an empty list and is not created by asking.
std::vector<Received> SentFrames::on(Connection connection) const {
    std::lock_guard lock(mutex_);
    const auto found = streams_.find(connection);
    return found == streams_.end() ? std::vector<Received>{} : found->second.received;
}

// Answers false once kPatience has run out. The stream is looked up afresh at each wake-up because
// it may not exist when the wait begins; until it does the answer is false, even for a count of 0.
bool SentFrames::wait_for(Connection connection, size_t count) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, kPatience, [&] {
        const auto found = streams_.find(connection);
        return found != streams_.end() && found->second.received.size() >= count;
    });
}

void SentFrames::send_half(Connection connection) {
    std::lock_guard lock(mutex_);
    // Creates the stream if need be, so this may be called before the connection's first frame.
    streams_[connection].half = true;
}

// --- ListenerCalls

vys_event_listeners_t ListenerCalls::listeners() {
    // The lambdas capture nothing, as they must to convert to C function pointers; the object
    // travels in the user data instead.
    vys_event_listeners_t table{};
    table.connect_func = [](uint32_t pid, void* self) {
        static_cast<ListenerCalls*>(self)->add("connect " + std::to_string(pid));
    };
    table.connect_user_data = this;
    table.disconnect_func = [](uint32_t pid, void* self) {
        auto* calls = static_cast<ListenerCalls*>(self);
        // Runs outside the mutex, so the hook may call all() and sees the calls recorded before
        // this disconnect.
        if (calls->on_disconnect) calls->on_disconnect(pid);
        calls->add("disconnect " + std::to_string(pid));
    };
    table.disconnect_user_data = this;
    table.subscribed_stream_func = [](uint32_t pid, vys_stream_t stream, void* self) {
        static_cast<ListenerCalls*>(self)->add("subscribed " + std::to_string(pid) + " " + std::to_string(stream));
    };
    table.subscribed_stream_user_data = this;
    table.unsubscribed_stream_func = [](uint32_t pid, vys_stream_t stream, void* self) {
        static_cast<ListenerCalls*>(self)->add("unsubscribed " + std::to_string(pid) + " " + std::to_string(stream));
    };
    table.unsubscribed_stream_user_data = this;
    return table;
}

std::vector<std::string> ListenerCalls::all() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void ListenerCalls::add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

// --- FeatureHandlers

vys_feature_handlers_t FeatureHandlers::table() {
    // A handler whose result is unset stays null in the table. Presence is fixed here, but the
    // result is read at each call: a test may change it from true to false after create(), yet
    // must not reset it.
    vys_feature_handlers_t t{};
    if (display_info) {
        t.get_display_info.get_display_info_func = [](const char* url, vys_feature_handler_get_display_info_data_t* out,
                                                      void* self) {
            auto* h = static_cast<FeatureHandlers*>(self);
            h->display_info_urls.emplace_back(url);
            // The output is written only when the answer is true, so a refusal leaves the caller's
            // record untouched.
            if (*h->display_info) *out = h->display;
            return *h->display_info;
        };
    }
    t.get_display_info.user_data = this;
    if (config_tool) {
        t.launch_config_tool.launch_config_tool_func = [](const char* url, vys_config_tool_t tool, void* self) {
            auto* h = static_cast<FeatureHandlers*>(self);
            h->launched.emplace_back(url, tool);
            return *h->config_tool;
        };
    }
    t.launch_config_tool.user_data = this;
    if (profiles) {
        t.profiles.list = [](void* list, vys_profile_receiver_t receiver, void* self, void*) {
            auto* h = static_cast<FeatureHandlers*>(self);
            // The profiles are delivered before the result is returned, so a false result still
            // follows a full list.
            for (const vys_profile_t& profile : h->profile_list) receiver(list, &profile);
            return *h->profiles;
        };
    }
    if (current_profile) {
        t.profiles.get_current_func = [](vys_profile_t* out, void* self) {
            auto* h = static_cast<FeatureHandlers*>(self);
            if (*h->current_profile) *out = h->current;
            return *h->current_profile;
        };
    }
    if (set_profile) {
        t.profiles.set_current_func = [](const vys_profile_t* profile, void* self) {
            auto* h = static_cast<FeatureHandlers*>(self);
            // Recorded even when the handler is set to refuse.
            h->profiles_set.push_back(*profile);
            return *h->set_profile;
        };
    }
    t.profiles.user_data = this;
    if (display_info2) {
        t.get_display_info2.get_display_info_func = [](const char* url, const char* serial, vys_display_info_t* out,
                                                       void* self) {
            auto* h = static_cast<FeatureHandlers*>(self);
            h->display_info2_asked.emplace_back(url, serial);
            // The answer depends on the URL alone; the serial number is only recorded. A map that
            // is set but empty gives a handler that is present and answers false.
            const auto found = h->display_info2->find(url);
            if (found == h->display_info2->end()) return false;
            *out = found->second;
            return true;
        };
    }
    t.get_display_info2.user_data = this;
    if (fw_allowed_at_start) {
        t.fw_upgrade.get_fw_upgrade_allowed_func = [](void* self) {
            return *static_cast<FeatureHandlers*>(self)->fw_allowed_at_start;
        };
    }
    if (set_fw) {
        t.fw_upgrade.set_fw_upgrade_allowed_func = [](bool allowed, void* self) {
            auto* h = static_cast<FeatureHandlers*>(self);
            h->fw_set.push_back(allowed);
            return *h->set_fw;
        };
    }
    t.fw_upgrade.user_data = this;
    return t;
}

// --- ServiceCoreTest

void ServiceCoreTest::SetUp() {
    // The module has to be in the folder before the control object is given its path there.
    folder_.install(FAKE_PLATMOD_PATH);
    fake_ = std::make_unique<FakeModuleControl>(folder_ / "libplatmod_fake.so");
    ASSERT_TRUE(fake_->bound()) << fake_->error();
    modules_path_ = folder_.path().string();
}

void ServiceCoreTest::TearDown() {
    // Done here rather than left to member destruction, so the core ends while the log, sender and
    // recorders it was given still exist. The pointer is null when a test never created a core or
    // SetUp failed.
    if (core_ != nullptr) vys_context_destroy(core_);
    core_ = nullptr;
}

void ServiceCoreTest::create(int32_t capacity) {
    // The tables are kept in members so the addresses handed to the core stay valid after this
    // function returns.
    listeners_ = listener_calls_.listeners();
    handler_table_ = handlers_.table();
    sender_ = sent_.sender();
    custom_log_ = {record_log, &log_};
    // A failed assertion ends only this function; the calling test runs on.
    ASSERT_EQ(vys_context_create(&core_, capacity, &listeners_, &handler_table_, &custom_log_, &sender_,
                                 modules_path_.c_str()),
              VYS_ERROR_NO_ERROR)
        << log_.all();
}

void ServiceCoreTest::report(platmod_device_change_kind_t kind, const std::string& url, uint32_t readiness) {
    const platmod_device_change_t change = FakeModuleControl::change(kind, url, readiness);
    fake_->report(&change);
}

void ServiceCoreTest::add_device(const std::string& url, std::vector<platmod_stream_t> streams) {
    platmod_device_change_t change = FakeModuleControl::change(PLATMOD_DEVICE_ADDED, url);
    change.stream_count = static_cast<uint32_t>(streams.size());
    // The list must fit the record's stream array. The default {0, 1, 2} sets a count of 3 and the
    // first three entries.
    std::copy(streams.begin(), streams.end(), change.streams);
    fake_->report(&change);
    // The device manager may take the device up after report() has returned, so a test that went
    // on at once could miss it.
    ASSERT_TRUE(eventually([&] { return devmgr_device_exists(devmgr(), url.c_str()); })) << log_.all();
}

Client ServiceCoreTest::connect(int32_t commands, int32_t subscriptions, uint32_t server, uint32_t pid) {
    // Non-fatal checks, since a fatal one cannot be used in a function that returns a value; the
    // client is returned even if the core refused it.
    EXPECT_EQ(vys_on_command_connect(core_, commands, server, pid), VYS_ERROR_NO_ERROR) << log_.all();
    EXPECT_EQ(vys_on_subscription_connect(core_, subscriptions, server), VYS_ERROR_NO_ERROR) << log_.all();
    return {commands, subscriptions, server, pid};
}

vys_error_t ServiceCoreTest::send_bytes(const Client& client, const std::vector<uint8_t>& bytes) {
    return vys_on_data(core_, client.commands, client.server, bytes.data(), bytes.size());
}

vys_error_t ServiceCoreTest::send(const Client& client, uint32_t id, const Request& request) {
    irvos::testing::fake_engine::VyspCodec* codec = nullptr;
    {
        // Each connection's codec is used by one thread at a time; the map is shared.
        std::lock_guard lock(request_codecs_mutex_);
        // Entries are not removed and the codec lives on the heap, so the pointer stays good after
        // the lock is released.
        auto& made = request_codecs_[client.command_connection()];
        if (made == nullptr) made = std::make_unique<irvos::testing::fake_engine::VyspCodec>();
        codec = made.get();
    }
    const std::vector<uint8_t> frame =
        codec->build([&](vysp_context_t* context, vysp_send_func_t send, void* user) {
            return request(context, id, send, user);
        });
    EXPECT_FALSE(frame.empty());
    return send_bytes(client, frame);
}

std::optional<Received> ServiceCoreTest::ask(const Client& client, uint32_t id, const Request& request) {
    // Does not wait: the answer must have been sent by the time vys_on_data returns. With 3 frames
    // before, only a total of 4 gives a result, the fourth frame; 3 or 5 give none.
    const size_t before = sent_.count(client.command_connection());
    send(client, id, request);
    const std::vector<Received> after = sent_.on(client.command_connection());
    if (after.size() != before + 1) return std::nullopt;
    return after.back();
}

// Lets a test name a subscription id that need not be the client's own, which initialize() always
// uses.
std::optional<Received> ServiceCoreTest::initialize_as(const Client& client, const std::string& url,
                                                       uint32_t subscription_id) {
    return ask(client, 1, [&](vysp_context_t* context, uint32_t id, vysp_send_func_t send, void* user) {
        return vysp_request_initialize(context, id, url.c_str(), subscription_id, send, user);
    });
}

std::optional<Received> ServiceCoreTest::initialize(const Client& client, const std::string& url, uint32_t id) {
    return ask(client, id, [&](vysp_context_t* context, uint32_t request_id, vysp_send_func_t send, void* user) {
        return vysp_request_initialize(context, request_id, url.c_str(), static_cast<uint32_t>(client.subscriptions),
                                       send, user);
    });
}

Client ServiceCoreTest::ready_client(int32_t commands, int32_t subscriptions, const std::string& url,
                                     uint32_t server) {
    const Client client = connect(commands, subscriptions, server);
    const std::optional<Received> answer = initialize(client, url);
    EXPECT_TRUE(answer.has_value());
    // A missing answer has already failed the test above; the check only keeps the empty optional
    // from being read.
    if (answer) {
        EXPECT_EQ(answer->op_error(), VYSP_OP_ERROR_NO_ERROR) << log_.all();
    }
    return client;
}

uint64_t ServiceCoreTest::subscription_handle(const Client& client) const {
    // Reads the core's own id table directly, bypassing its public calls.
    return core_->ids.find(ClientKind::kSubscription, client.subscriptions, client.server);
}

std::vector<uint8_t> framed(const std::vector<uint8_t>& payload) {
    const uint32_t magic = 0x70737976;  // "vysp"
    const auto size = static_cast<uint32_t>(payload.size());
    // The third word lets a reader check the size: for a 4-byte payload it is 4 ^ 0x70737976 =
    // 0x70737972.
    const uint32_t words[3] = {magic, size, size ^ magic};
    // Sized once and filled in place: g++ 12 misreads a range insert after the header as
    // writing past it.
    std::vector<uint8_t> frame(sizeof words + payload.size());
    // Copied in host byte order, so the magic reads "vysp" in memory on a little-endian machine.
    std::memcpy(frame.data(), words, sizeof words);
    std::copy(payload.begin(), payload.end(), frame.begin() + sizeof words);
    return frame;
}

}  // namespace irvos::vys::testing

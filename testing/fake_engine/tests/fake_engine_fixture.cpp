// The raw service client and the test fixture.
#include "testing/fake_engine/tests/fake_engine_fixture.h"

#include <stdlib.h>

#include <cstring>

namespace irvos::testing::fake_engine_test {
namespace {

using Clock = std::chrono::steady_clock;

// Plays the client side of the engine service for the tests. Bytes go from the transport through
// read_once into the vysp parser, which calls keep for a complete message; keep queues a copy, and
// next hands the copies out in order of arrival. RawServiceClient pairs a command and a
// subscription connection and ties them together by sending the subscription connection's id in
// the initialize request. The fixture sets the run folder before an engine starts and removes it
// after the engine is gone.
constexpr std::chrono::milliseconds kSlice{50};
constexpr uint64_t kConnectTimeoutUs = 1'000'000;  // as the engine-service client's
constexpr int kConnectAttempts = 5;

void discard_log(void*, transport_log_level_t, const char*) {}

// A null list or a count of zero or less gives an empty vector, so a negative count never reaches
// the pointer arithmetic.
template <typename T>
std::vector<T> copy_list(const T* list, int32_t count) {
    return list == nullptr || count <= 0 ? std::vector<T>{} : std::vector<T>(list, list + count);
}

}  // namespace

RawConnection::~RawConnection() { close(); }

// Clearing the pointer makes a second call harmless, such as the destructor's after a test has
// closed the connection itself. It also makes later reads report failure at once.
void RawConnection::close() {
    if (transport_ != nullptr) {
        transport_disconnect(transport_);
        transport_destroy(transport_);
        transport_ = nullptr;
    }
}

transport_error_t RawConnection::connect(transport_mode_t mode) {
    const transport_error_t created =
        transport_create(&transport_, region_.get(), 18'000, kEngineServiceUrl, discard_log, nullptr);
    if (created != TRANSPORT_ERROR_NO_ERROR) {
        // Keeps close and read_once from using a transport that was not created.
        transport_ = nullptr;
        return created;
    }
    // The server gives a new client 5 ms to announce its mode. A client thread descheduled
    // between its connect and its first write (a loaded machine) is dropped, and its connect
    // fails with INTERNAL or CONNECTION_FAILED: connect again, as a client would.
    transport_error_t connected = TRANSPORT_ERROR_NO_ERROR;
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        // Ends what a failed attempt may have left, so that each attempt starts from a
        // disconnected transport.
        transport_disconnect(transport_);
        connected = transport_connect(transport_, mode, kConnectTimeoutUs);
        // Success ends the loop, and so does any error other than these two, a timeout included.
        // After five failed attempts the last error is returned.
        if (connected != TRANSPORT_ERROR_INTERNAL && connected != TRANSPORT_ERROR_CONNECTION_FAILED) {
            break;
        }
    }
    return connected;
}

transport_error_t RawConnection::send(const fake_engine::Frame& frame) {
    return transport_send(transport_, frame.data(), frame.size(), 0);
}

// The parser calls this from within read_once, with the connection as `user`. The plain copy of
// the message still holds the parser's pointers, so the strings and lists behind them are copied
// separately by type. A test that needs pointed-to data of another type needs a case here.
void RawConnection::keep(const vysp_message_t* message, void* user) {
    Received copy;
    copy.message = *message;
    const auto& payload = message->payload;
    switch (message->type) {
        case VYSP_OP_TYPE_REQUEST_INITIALIZE:
            // A null URL leaves `text` without a value, which keeps it distinct from an empty URL.
            if (payload.request_initialize.url != nullptr) {
                copy.text = payload.request_initialize.url;
            }
            break;
        case VYSP_OP_TYPE_RESPONSE_GET_DISPLAY_INFO:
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
        case VYSP_OP_TYPE_RESPONSE_GET_CURRENT_PROFILE:
            copy.profile = *payload.response_get_current_profile.profile;
            break;
        default:
            break;
    }
    static_cast<RawConnection*>(user)->received_.push_back(std::move(copy));
}

// Does one wait and at most one receive. kNothing stands for a timeout or a receive of zero bytes;
// kFailed for a missing transport or any other transport error. `parsed` is written just before
// kBytes is returned and left alone otherwise.
RawConnection::Read RawConnection::read_once(std::chrono::milliseconds slice, vysp_error_t* parsed) {
    if (transport_ == nullptr) {
        return Read::kFailed;
    }
    int fired = -1;
    const transport_error_t waited =
        transport_wait(&transport_, 1, static_cast<uint64_t>(std::chrono::microseconds(slice).count()), &fired);
    if (waited == TRANSPORT_ERROR_TIMED_OUT) {
        return Read::kNothing;
    }
    if (waited != TRANSPORT_ERROR_NO_ERROR) {
        return Read::kFailed;
    }
    size_t size = 0;
    const uint8_t* data = nullptr;
    int ignored = 0;
    if (transport_receive(transport_, &size, &data, &ignored) != TRANSPORT_ERROR_NO_ERROR) {
        return Read::kFailed;
    }
    if (size == 0) {
        return Read::kNothing;
    }
    *parsed = vysp_parse_message(codec_.context(), data, size, keep, this);
    return Read::kBytes;
}

// A message already in the queue is returned without reading, even after the connection has
// closed. Otherwise it reads in slices, since one read may bring part of a message or several; the
// extra ones stay queued for later calls. The last slice may begin just before the deadline, so a
// 300 ms timeout can take about 350 ms. Parser errors are dropped here; read_some returns them.
std::optional<Received> RawConnection::next(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (received_.empty() && Clock::now() < deadline) {
        vysp_error_t parsed = VYSP_ERROR_NO_ERROR;
        if (read_once(kSlice, &parsed) == Read::kFailed) {
            break;
        }
    }
    if (received_.empty()) {
        return std::nullopt;
    }
    Received first = std::move(received_.front());
    received_.pop_front();
    return first;
}

// Messages completed by these bytes still join the queue, so a later next returns them.
std::optional<vysp_error_t> RawConnection::read_some(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        vysp_error_t parsed = VYSP_ERROR_NO_ERROR;
        const Read read = read_once(kSlice, &parsed);
        if (read == Read::kBytes) {
            return parsed;
        }
        if (read == Read::kFailed) {
            break;
        }
    }
    return std::nullopt;
}

// Finds out by reading until a read fails, so messages that arrive meanwhile are parsed and
// queued, not lost. A connection closed from this side also counts as closed.
bool RawConnection::closed(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        vysp_error_t parsed = VYSP_ERROR_NO_ERROR;
        if (read_once(kSlice, &parsed) == Read::kFailed) {
            return true;
        }
    }
    return false;
}

// The order decides the ids: on an engine without connections the command side gets 0 and the
// subscription side 1. The second connect is tried even when the first failed, so both results are
// reported.
bool RawServiceClient::connect() {
    const transport_error_t commands = commands_.connect(TRANSPORT_MODE_SERVICE_COMMANDS);
    EXPECT_EQ(commands, TRANSPORT_ERROR_NO_ERROR) << "command connection";
    const transport_error_t subscriptions = subscriptions_.connect(TRANSPORT_MODE_SERVICE_SUBSCRIPTIONS);
    EXPECT_EQ(subscriptions, TRANSPORT_ERROR_NO_ERROR) << "subscription connection";
    return commands == TRANSPORT_ERROR_NO_ERROR && subscriptions == TRANSPORT_ERROR_NO_ERROR;
}

// The assertions return from this method alone, so a caller carries on after a failed send with
// the failure recorded.
void RawServiceClient::send(uint32_t id, const Request& request) {
    const fake_engine::Frame frame = commands_.codec().build(
        [&](vysp_context_t* context, vysp_send_func_t send, void* user) { return request(context, id, send, user); });
    ASSERT_FALSE(frame.empty());
    ASSERT_EQ(commands_.send(frame), TRANSPORT_ERROR_NO_ERROR);
}

// Takes whatever message comes next and does not match ids, which is why the tests compare the id
// themselves.
std::optional<Received> RawServiceClient::ask(uint32_t id, const Request& request) {
    send(id, request);
    return commands_.next();
}

std::optional<Received> RawServiceClient::initialize(uint32_t id, const std::string& url) {
    return initialize(id, url, static_cast<uint32_t>(subscriptions_.client_id()));
}

std::optional<Received> RawServiceClient::initialize(uint32_t id, const std::string& url,
                                                     uint32_t subscription_client_id) {
    return ask(id, [&](vysp_context_t* context, uint32_t request_id, vysp_send_func_t send, void* user) {
        return vysp_request_initialize(context, request_id, url.c_str(), subscription_client_id, send, user);
    });
}

std::vector<uint32_t> readable(const vysp_features_t& f) {
    return {f.feature_1, f.feature_2, f.feature_3, f.feature_8, f.feature_9, f.feature_10, f.feature_11, f.feature_12};
}

void FakeEngineTest::SetUp() {
    // A writable array, because mkdtemp replaces the X characters in place; the variable set below
    // then holds the finished path.
    char pattern[] = "/tmp/irvos-fake-engine-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    run_dir_ = pattern;
    ::setenv("IRVOS_RUN_DIR", pattern, 1);
}

void FakeEngineTest::TearDown() {
    // The engine goes first, while its folder and the variable that names it still exist.
    engine_.reset();
    ::unsetenv("IRVOS_RUN_DIR");
    std::error_code ignored;
    // The overload with an error code does not throw, so a failed removal cannot fail the test.
    std::filesystem::remove_all(run_dir_, ignored);
}

void FakeEngineTest::start(FakeEngineConfig config) {
    engine_ = std::make_unique<FakeEngine>(std::move(config));
    std::string error;
    ASSERT_TRUE(engine_->start(&error)) << error;
}

std::unique_ptr<RawServiceClient> FakeEngineTest::client() {
    auto raw = std::make_unique<RawServiceClient>();
    EXPECT_TRUE(raw->connect());
    return raw;
}

// Uses transaction id 1 for the initialize request, so tests number their own requests from 2 up.
std::unique_ptr<RawServiceClient> FakeEngineTest::initialized_client(const std::string& url) {
    auto raw = client();
    const std::optional<Received> answer = raw->initialize(1, url);
    EXPECT_TRUE(answer.has_value());
    // The expectation above does not stop the test, so the optional is checked before it is read.
    // The client is returned either way.
    if (answer) {
        EXPECT_EQ(answer->message.payload.response_initialize.op_error, VYSP_OP_ERROR_NO_ERROR);
    }
    return raw;
}

}  // namespace irvos::testing::fake_engine_test

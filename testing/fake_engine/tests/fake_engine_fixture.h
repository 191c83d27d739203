// Shared pieces of the fake engine's tests: a run folder of the test's own, a started fake
// engine, and a raw service client made of the transport and the vysp codec alone.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/tracker/modules/transport/transport.h"
#include "modules/vysp/vysp.h"
#include "testing/fake_engine/fake_engine.h"
#include "testing/fake_engine/internal/vysp_codec.h"

namespace irvos::testing::fake_engine_test {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds kPatience{10'000};
// Long enough for an answer that is coming to have come; used only to see that none does.
inline constexpr std::chrono::milliseconds kQuiet{300};

using Request = std::function<vysp_error_t(vysp_context_t*, uint32_t id, vysp_send_func_t, void*)>;

// A copy of one parsed message that outlives the parser's handler call.
struct Received {
    vysp_message_t message{};  // the pointers in its payload are not to be followed
    std::optional<std::string> text;  // the url of 2 or the display id of 10
    std::vector<vysp_device_info_t> devices;
    std::vector<vysp_profile_t> profiles;
    vysp_profile_t profile{};
};

// One side of a service client: a connected socket transport and the parser of what arrives.
class RawConnection {
public:
    RawConnection() = default;
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    transport_error_t connect(transport_mode_t mode);
    int client_id() const { return transport_get_client_id(transport_); }
    transport_error_t send(const fake_engine::Frame& frame);

    // The next whole message, reading and parsing as bytes arrive; none after `timeout` or
    // when the connection failed.
    std::optional<Received> next(std::chrono::milliseconds timeout = kPatience);
    // Reads until some bytes came and were parsed; the parser's result, or none after timeout.
    std::optional<vysp_error_t> read_some(std::chrono::milliseconds timeout = kPatience);
    // True once the engine closed the connection.
    bool closed(std::chrono::milliseconds timeout = kPatience);
    // Closes it from this side.
    void close();

    fake_engine::VyspCodec& codec() { return codec_; }

private:
    enum class Read { kBytes, kNothing, kFailed };
    Read read_once(std::chrono::milliseconds slice, vysp_error_t* parsed);
    static void keep(const vysp_message_t* message, void* user);

    std::unique_ptr<uint8_t[]> region_ = std::make_unique<uint8_t[]>(18'000);
    transport_t* transport_ = nullptr;
    fake_engine::VyspCodec codec_;
    std::deque<Received> received_;
};

// The engine-service client's two connections, as raw as the tests need them.
class RawServiceClient {
public:
    // Connects the command connection, then the subscription connection.
    bool connect();

    RawConnection& commands() { return commands_; }
    RawConnection& subscriptions() { return subscriptions_; }

    // Sends one request with transaction id `id`.
    void send(uint32_t id, const Request& request);
    // Sends and waits for the next answer on the command connection.
    std::optional<Received> ask(uint32_t id, const Request& request);
    std::optional<Received> initialize(uint32_t id, const std::string& url);
    std::optional<Received> initialize(uint32_t id, const std::string& url, uint32_t subscription_client_id);

private:
    RawConnection commands_;
    RawConnection subscriptions_;
};

// The feature values the parser reads, in field order: 1, 2, 3, 8, 9, 10, 11, 12.
std::vector<uint32_t> readable(const vysp_features_t& features);

// Every test has its own run folder and a fake engine started in it.
class FakeEngineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the fake engine with `config`.
    void start(FakeEngineConfig config = {});
    // A connected client; with `url` also initialized for that device (empty: none).
    std::unique_ptr<RawServiceClient> client();
    std::unique_ptr<RawServiceClient> initialized_client(const std::string& url);

    std::filesystem::path run_dir_;
    std::unique_ptr<FakeEngine> engine_;
};

inline const std::string kDeviceUrl = FakeDevice{}.url;

}  // namespace irvos::testing::fake_engine_test

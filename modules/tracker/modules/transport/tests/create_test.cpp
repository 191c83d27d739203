// Creating transports: accepted schemes, region sizes, URLs that connect refuses, log lines.
#include "modules/tracker/modules/transport/tests/transport_fixture.h"

namespace transport_test {
namespace {

using CreateTest = RunDirTest;

TEST_F(CreateTest, SocketRegionAndSchemeRules) {
    struct Case {
        const char* url;
        size_t region;
        transport_error_t expected;
    };
    const Case cases[] = {
        {"irvos-itp://IRVOS-1", 8671, TRANSPORT_ERROR_INVALID_PARAMETER},
        {"irvos-itp://IRVOS-1", 8672, TRANSPORT_ERROR_NO_ERROR},
        {"iet-tcp://127.0.0.1", 8672, TRANSPORT_ERROR_NO_ERROR},
        {"iqrp-tcp://127.0.0.1", 8672, TRANSPORT_ERROR_NO_ERROR},
        {"irvos-vysp://veyraservices", 8672, TRANSPORT_ERROR_NO_ERROR},
        {"irvos-qrp://q", 8672, TRANSPORT_ERROR_NO_ERROR},
        {"IRVOS-ITP://IRVOS-1", 8672, TRANSPORT_ERROR_INVALID_PARAMETER},
        {"http://host", 18'000, TRANSPORT_ERROR_INVALID_PARAMETER},
        {"irvos-itp:/", 18'000, TRANSPORT_ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " in " + std::to_string(c.region));
        Region region(c.region);
        transport_t* transport = nullptr;
        EXPECT_EQ(transport_create(&transport, region.data(), region.size(), c.url, LogSink::callback, &log_),
                  c.expected);
        // The pointer starts as null in each round and must be set exactly when creation succeeds.
        EXPECT_EQ(transport != nullptr, c.expected == TRANSPORT_ERROR_NO_ERROR);
        if (transport != nullptr) {
            // Before any connect the transport counts as a client whose id is still the initial 0.
            EXPECT_EQ(transport_get_client_id(transport), 0);
            EXPECT_EQ(transport_get_pipe_name(transport), nullptr);
            // The object lives inside `region`, so it has to be destroyed before the region goes
            // out of scope.
            transport_destroy(transport);
        }
    }
}

// Reports a buffer that is too small, where a socket region that is too small gives an invalid
// parameter. The memory behind it is 64 bytes in both calls; only the stated size decides.
TEST_F(CreateTest, SignalRegionBelow32BytesIsTooSmall) {
    Region region(64);
    transport_t* transport = nullptr;
    EXPECT_EQ(transport_signal_create(&transport, region.data(), 31, LogSink::callback, &log_),
              TRANSPORT_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(transport_signal_create(&transport, region.data(), 32, LogSink::callback, &log_),
              TRANSPORT_ERROR_NO_ERROR);
    EXPECT_EQ(transport_get_client_id(transport), 0);
    transport_destroy(transport);
}

TEST_F(CreateTest, WithoutLogFunctionNothingIsCreatedOrLogged) {
    Region region(18'000);
    transport_t* transport = nullptr;
    EXPECT_EQ(transport_create(&transport, region.data(), region.size(), "irvos-itp://a", nullptr, nullptr),
              TRANSPORT_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(transport_signal_create(&transport, region.data(), region.size(), nullptr, nullptr),
              TRANSPORT_ERROR_INVALID_PARAMETER);
    // Neither refused call may touch the caller's pointer.
    EXPECT_EQ(transport, nullptr);
    EXPECT_EQ(transport_create(nullptr, region.data(), region.size(), "irvos-itp://a", LogSink::callback, &log_),
              TRANSPORT_ERROR_INVALID_PARAMETER);
    // The one line comes from the last call, which has a log function but no place to store the
    // transport. The first two had nowhere to log.
    EXPECT_EQ(log_.lines().size(), 1u);
}

// The log function belongs to a transport, so without one these calls can only return an error.
// `transport_disconnect_all` returns nothing and must not read the null array despite the count of
// 3.
TEST_F(CreateTest, NullTransportAtEntryPointsIsInvalidAndUnlogged) {
    size_t size = 0;
    const uint8_t* data = nullptr;
    int client = 0;
    EXPECT_EQ(transport_connect(nullptr, 1, 0), TRANSPORT_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(transport_send(nullptr, "x", 1, 0), TRANSPORT_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(transport_receive(nullptr, &size, &data, &client), TRANSPORT_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(transport_cancel_wait(nullptr), TRANSPORT_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(transport_destroy(nullptr), TRANSPORT_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(transport_get_client_id(nullptr), -1);
    transport_disconnect_all(nullptr, 3);
    EXPECT_TRUE(log_.lines().empty());
}

// URLs that creation takes but no connection can be made for.
TEST_F(CreateTest, UrlsRefusedAtConnect) {
    // 12 characters of scheme and 288 of name make 300, more than the 255 that the transport can
    // keep, so its stored URL stays empty.
    const std::string too_long = "irvos-itp://" + std::string(288, 'a');
    // The last URL has 132 characters and is kept whole, but its name of 120 is longer than the
    // path of a local socket address, which holds 108 bytes.
    for (const std::string& url : {std::string("iqrp-tcp://127.0.0.1"), too_long,
                                   std::string("irvos-itp://../escape"), std::string("irvos-itp://"),
                                   "irvos-itp://" + std::string(120, 'b')}) {
        SCOPED_TRACE(url);
        transport_t* transport = make(url);
        ASSERT_NE(transport, nullptr);
        // Mode 1 works on both local and network sockets, so the refusal comes from the URL.
        EXPECT_EQ(transport_connect(transport, 1, 100'000), TRANSPORT_ERROR_INVALID_PARAMETER);
        // Nothing stays open: waiting on it has nothing to wait for.
        EXPECT_EQ(transport_wait(&transport, 1, 0, nullptr), TRANSPORT_ERROR_INTERNAL);
    }
}

TEST_F(CreateTest, LogLineNamesFileErrorCodeAndFunction) {
    transport_t* transport = make("irvos-itp://IRVOS-1");
    // The arguments are checked before the connection: this transport was never connected, yet the
    // error is an invalid parameter and not a failed connection.
    EXPECT_EQ(transport_send(transport, nullptr, 4, 0), TRANSPORT_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(transport_send(transport, "data", 0, 0), TRANSPORT_ERROR_INVALID_PARAMETER);
    size_t size = 0;
    EXPECT_EQ(transport_receive(transport, &size, nullptr, nullptr), TRANSPORT_ERROR_INVALID_PARAMETER);
    const std::vector<std::string> lines = log_.lines();
    // One line for each refused call, so no inner function has logged as well.
    ASSERT_EQ(lines.size(), 3u);
    const std::string send_line =
        "transport(N): error \"TRANSPORT_ERROR_INVALID_PARAMETER\" (00000003) in function \"transport_send\"";
    EXPECT_EQ(without_line(lines[0]), send_line);
    EXPECT_EQ(without_line(lines[1]), send_line);
    EXPECT_EQ(without_line(lines[2]),
              "transport(N): error \"TRANSPORT_ERROR_INVALID_PARAMETER\" (00000003) in function \"transport_receive\"");
}

}  // namespace
}  // namespace transport_test

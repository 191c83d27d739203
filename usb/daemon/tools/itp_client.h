// A small itp client over the socket transport, for the end-to-end tests of the daemon:
// it connects to a tracker socket in the run folder as a data channel (mode 1), sends requests
// built by the itp request builders, and reads answers and gaze rows with the itp parser.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "modules/tracker/modules/transport/transport.h"
#include "modules/tracker/src/itp/itp_parser.h"

namespace irvos::usbd::tools {

struct DeviceInformation {
    std::string serial_number;
    std::string model;
    std::string generation;
    std::string firmware_version;
};

struct GazeEye {
    float x = 0;  // normalized on the display
    float y = 0;
    uint32_t validity = 0;  // 0 valid
};

struct GazeRow {
    int64_t device_time_us = 0;
    GazeEye left;
    GazeEye right;
};

class ItpClient {
public:
    ItpClient();
    ~ItpClient();  // disconnects
    ItpClient(const ItpClient&) = delete;
    ItpClient& operator=(const ItpClient&) = delete;

    // Connects to "irvos-itp://<name>" (the socket <run folder>/<name>) as tracker commands.
    bool connect(const std::string& name, uint32_t timeout_ms, std::string* error);

    // Unit information (operation 1420).
    bool device_information(DeviceInformation* info, std::string* error);
    // Starts (1220) or stops (1230) the gaze stream (xds 1280) on this connection.
    bool subscribe_gaze(std::string* error);
    bool unsubscribe_gaze(std::string* error);
    // The next gaze row within the time-out; other packets are passed over.
    bool next_gaze(GazeRow* row, uint32_t timeout_ms, std::string* error);

private:
    using Builder = std::function<uint32_t(uint32_t transaction_id, void* buffer, uint32_t size)>;
    // Sends the request and waits for its answer; the package stays valid until the next read.
    bool request(const Builder& build, itp_package_t* answer, std::string* error);
    // The next package within the time-out.
    bool next_package(itp_package_t* package, uint32_t timeout_ms, std::string* error);

    std::vector<uint8_t> transport_region_;
    std::vector<uint64_t> parser_region_;  // 8-byte aligned
    transport_t* transport_ = nullptr;
    itp_parser_t* parser_ = nullptr;
    bool connected_ = false;
    bool data_pending_ = false;  // the parser still holds bytes of the last receive
    uint32_t next_transaction_ = 1;
};

}  // namespace irvos::usbd::tools

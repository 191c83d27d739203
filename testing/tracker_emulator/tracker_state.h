// Everything the emulated tracker remembers and reports: its settings, what the itp queries
// answer, its persistent files and its calibration. Tests read a snapshot with
// TrackerEmulator::state() and change it with TrackerEmulator::update_state(); the
// configuration gives the starting state.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace irvos::testing {

struct Point3 {
    double x = 0;
    double y = 0;
    double z = 0;
    bool operator==(const Point3&) const = default;
};

// Millimetres in the tracker's coordinate system.
struct DisplayArea {
    Point3 top_left;
    Point3 top_right;
    Point3 bottom_left;
    bool operator==(const DisplayArea&) const = default;
};

struct GeometryMounting {
    uint32_t guides = 0;
    float width_mm = 0;
    float angle_deg = 0;
    Point3 external_offset_mm;
    Point3 internal_offset_mm;
};

// A frequency pair as the wire carries it: the companion value first, the gaze output
// frequency in whole hertz second.
struct FrequencyPair {
    uint32_t companion = 0;
    uint32_t frequency_hz = 0;
};

struct Extension {
    uint32_t id = 0;
    uint32_t version = 0;
    std::string name;
    uint32_t flags = 0;
};

// A configuration key's value (answer of operation 1310).
using ConfigValue = std::variant<uint32_t, int32_t, double, std::string>;

// One eye's sample at a calibration point. Status codes as the calibration blob stores them:
// 1 valid and used, 0 valid but not used, -1 invalid.
struct CalibrationEye {
    float x = 0;
    float y = 0;
    int32_t status = -1;
};

struct CalibrationPoint {
    float x = 0;
    float y = 0;
    CalibrationEye left;
    CalibrationEye right;
};

struct ImageSpec {
    uint32_t width = 64;
    uint32_t height = 48;
    uint32_t bits_per_pixel = 8;
    std::vector<uint8_t> pixels;  // empty: a grey ramp of width * height bytes
};

// The wearable rows' measurements: columns 6 and 7 (left eye), 12 and 13 (right eye). A
// negative value is how the tracker says it has none.
struct WearableValues {
    float left_1 = 3.5f;
    float left_2 = 0.8f;
    float right_1 = 3.5f;
    float right_2 = 0.8f;
};

struct TrackerState {
    DisplayArea display_area{{-265.0, 330.0, 60.0}, {265.0, 330.0, 60.0}, {-265.0, 30.0, 10.0}};
    uint32_t display_area_writable = 1;  // answer of 1460
    std::array<Point3, 8> track_box{{{-150, 150, 450}, {150, 150, 450}, {150, -150, 450}, {-150, -150, 450},
                                     {-200, 200, 750}, {200, 200, 750}, {200, -200, 750}, {-200, -200, 750}}};
    std::array<Point3, 2> lens{{{-32.0, 0.0, 15.0}, {32.0, 0.0, 15.0}}};
    uint32_t lens_writable = 1;  // answer of 1485
    GeometryMounting geometry{0, 510.0f, 20.0f, {0.0, -12.0, 0.0}, {0.0, 0.0, 0.0}};
    std::string name = "Emulated tracker";
    bool name_fixed = false;  // 1710 answers ok but the name stays
    float output_frequency_hz = 120.0f;  // the stream rate; 1620 and 1660 change it
    std::vector<float> output_frequencies{30.0f, 60.0f, 120.0f, 250.0f, 600.0f, 1200.0f};
    std::vector<FrequencyPair> frequency_pairs{{1, 30}, {2, 60}, {3, 120}, {4, 250}, {5, 600}, {6, 1200}};
    uint32_t frequency_companion = 3;  // companion of the current frequency (answer of 1650)
    std::string illumination_mode = "default";
    std::vector<std::string> illumination_modes{"default", "bright_light", "dark"};
    // Face types (3300, 3310, 3320): a set names one of the list and is announced with 3330.
    std::string face_type = "standard";
    std::vector<std::string> face_types{"standard", "narrow", "wide"};
    uint32_t low_blink_mode = 0;
    std::vector<Extension> extensions{{1, 1, "low_blink", 0}, {2, 1, "diagnostics", 0}};
    // Key/value answers: properties (1330), status (1490), capabilities (1350; key 4 is face
    // types). Status keys 1 (power save), 3 (paused) and 8 (calibrating) follow the tracker's
    // own state.
    std::map<uint32_t, std::string> properties{{0, "standalone"}, {1, "false"}, {3, "desktop"}, {4, "emulated"}, {5, "false"}};
    std::map<uint32_t, std::string> status{{0, "true"}, {2, "true"}, {5, "ok"}, {6, "none"}, {7, "0"}};
    std::map<uint32_t, std::string> capabilities{{0, "true"}, {1, "true"}, {2, "true"}, {3, "true"}};
    std::map<std::string, ConfigValue> config_keys{{"illumination_power", uint32_t{100}}, {"camera_gain", 1.5},
                                                   {"build", std::string("emulated")}};
    // Streams listed by 1200 and accepted by 1220, by xds stream id.
    std::vector<uint32_t> offered_streams{1280, 1281, 1282, 1284, 1285, 1286, 1287, 6000};
    uint32_t combined_gaze_factor = 3;
    bool paused = false;  // no stream rows while paused
    bool power_save = false;
    bool remote_wake = false;
    std::map<std::string, std::vector<uint8_t>> files;  // persistent storage, at most 10 files
    // The user's head: the normalized track-box position midway between the eyes (x across,
    // y downwards, z away from the tracker). Each eye's normalized position lies 0.05 to its
    // side in x. With head_sway_s above 0 the head also moves up and down, y swinging 0.3 to
    // either side of head.y once every head_sway_s seconds of rows (a sine from the first row).
    Point3 head{0.5, 0.5, 0.5};
    double head_sway_s = 0;
    int32_t presence_status = 2;
    ImageSpec image;
    WearableValues wearable;
    std::vector<uint8_t> custom_stream_data{'e', 'm', 'u', 'l', 'a', 't', 'o', 'r'};
    // Answer of 1510; empty: the text "diagnostics <selector>".
    std::vector<uint8_t> diagnostics_data;
    // Calibration: the applied calibration blob (answer of 1100), and the one in progress.
    std::vector<uint8_t> calibration;  // empty: a blob without points
    bool calibrating = false;
    uint64_t calibrating_connection = 0;  // the connection that started it; its end stops it
    std::vector<CalibrationPoint> calibration_points;
    std::vector<Point3> calibration_points_3d;
};

}  // namespace irvos::testing

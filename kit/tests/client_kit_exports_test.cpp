// A program linked against libVeyraClientKit.so alone: the exported C functions of every
// bundled layer and the wrapper's classes resolve, and an error thrown inside the library is
// caught here by its type.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "kit/veyra.h"
#include "modules/sif/sif.h"
#include "modules/tracker/modules/transport/transport.h"
#include "modules/tracker/tracker.h"
#include "modules/vysp/vysp.h"
#include "src/api/irvos.h"

namespace {

// Checks from a separate program that the shared library's C functions and C++ classes link and
// work. The first test makes a small call, or a create and destroy pair, for each C layer. The
// second goes through VeyraError, VeyraApi and VeyraDevice in a temporary run folder. Neither
// needs a tracker: the one attempt to create a device is expected to fail.
TEST(ClientKitExports, TheCFunctionsOfEveryLayerResolve) {
    irvos_version_t version{};
    ASSERT_EQ(irvos_get_api_version(&version), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(version.major, 2);
    EXPECT_STREQ(irvos_error_message(IRVOS_ERROR_OPERATION_FAILED), "Operation failed.");

    alignas(16) unsigned char sif_region[SIF_CONTEXT_REGION_EMPTY];
    sif_context* sif = sif_context_create(0, 0, 0, sif_region, sizeof sif_region);
    ASSERT_NE(sif, nullptr);
    EXPECT_GT(sif_get_timestamp_us(sif), 0);
    sif_context_destroy(sif);

    alignas(16) unsigned char signal_region[TRANSPORT_SIGNAL_REGION_SIZE];
    transport_t* signal = nullptr;
    ASSERT_EQ(transport_signal_create(&signal, signal_region, sizeof signal_region,
                                      [](void*, transport_log_level_t, const char*) {}, nullptr),
              TRANSPORT_ERROR_NO_ERROR);
    EXPECT_EQ(transport_destroy(signal), TRANSPORT_ERROR_NO_ERROR);

    // Null arguments are enough here: the refusal comes from inside the library, which shows that
    // the function resolves without a tracker.
    EXPECT_EQ(tracker_create(nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr),
              TRACKER_ERROR_INVALID_PARAMETER);

    alignas(16) unsigned char vysp_region[VYSP_CONTEXT_MIN_SIZE];
    vysp_context_t* vysp = nullptr;
    ASSERT_EQ(vysp_context_create(&vysp, vysp_region, sizeof vysp_region, nullptr, nullptr), VYSP_ERROR_NO_ERROR);
    EXPECT_EQ(vysp_context_destroy(vysp), VYSP_ERROR_NO_ERROR);
}

class Points : public GazePointDelegate {
public:
    void gazePointUpdated(int64_t, bool, float, float) override {}
};

TEST(ClientKitExports, TheWrapperResolvesAndItsErrorsAreCaughtByType) {
    EXPECT_EQ(VeyraError::from(13), VeyraError(VeyraError::operationFailed));
    // mkdtemp replaces the six X characters in place, so the string must be writable and
    // afterwards holds the real folder name.
    std::string run_dir = (std::filesystem::temp_directory_path() / "irvos-kit-XXXXXX").string();
    ASSERT_NE(mkdtemp(run_dir.data()), nullptr);
    // Set before the API object is created, so that it works in the new, empty folder and the
    // device list below can be expected to be empty.
    setenv("IRVOS_RUN_DIR", run_dir.c_str(), 1);

    const std::shared_ptr<VeyraApi> api = VeyraApi::create();
    EXPECT_TRUE(api->listDevices().empty());
    EXPECT_GT(api->getSystemClock(), 0);
    try {
        VeyraDevice::create(api, "irvos-itp://IRVOS-MRV40-000000001");
        // Reached only when create returns without throwing.
        FAIL() << "a device without a tracker";
    } catch (const VeyraError& error) {
        EXPECT_EQ(error, VeyraError(VeyraError::connectionFailed));
    }
    const VeyraDeviceInfo info(irvos_device_info_t{});
    EXPECT_TRUE(info.serialNumber.empty());
    auto points = std::make_shared<Points>();
    EXPECT_NE(points, nullptr);
    std::filesystem::remove_all(run_dir);
}

}  // namespace

/* The research interface's headers compile as C, and their records have the sizes C programs
 * rely on. */
#include <stddef.h>

#include "research/irvos_research.h"
#include "research/qalvo.h"

/* Checks at compile time that a C compiler accepts both research headers and lays their records
   out with fixed sizes and offsets, so a changed member or padding stops the build. The one
   function here does its work at run time: it calls the library through the C interface and packs
   the answer into a single int for its caller to compare. */
_Static_assert(sizeof(IrvosResearchGazeData) == 136, "gaze record");
/* The public record puts the time stamps after two eyes of 60 bytes each, 2 * 60 = 120, whereas
   the internal record has them at 0 and 8; equal sizes alone would not show a mix-up. */
_Static_assert(offsetof(IrvosResearchGazeData, device_time_stamp) == 120, "device time stamp");
_Static_assert(offsetof(IrvosResearchGazeData, system_time_stamp) == 128, "system time stamp");
_Static_assert(sizeof(IrvosResearchHMDGazeData) == 120, "head-mounted gaze record");
_Static_assert(sizeof(QalvoGazeData) == 136, "internal gaze record");
_Static_assert(sizeof(QalvoHMDGazeData) == 120, "internal head-mounted gaze record");
_Static_assert(sizeof(IrvosResearchEyeTrackers) == 16, "tracker list");
_Static_assert(sizeof(IrvosResearchTimeSynchronizationData) == 24, "time-synchronisation package");
_Static_assert(sizeof(IrvosResearchDisplayArea) == 56, "display area");
_Static_assert(sizeof(IrvosResearchCalibrationResult) == 24, "calibration result");
_Static_assert(sizeof(IrvosResearchCalibrationPoint) == 24, "calibration point");
_Static_assert(sizeof(IrvosResearchCalibrationSample) == 24, "calibration sample");
_Static_assert(sizeof(IrvosResearchCalibrationData) == 16, "calibration data");
_Static_assert(sizeof(IrvosResearchGazeOutputFrequencies) == 16, "gaze output frequencies");
_Static_assert(sizeof(IrvosResearchEyeTrackingModes) == 16, "eye tracking modes");
_Static_assert(sizeof(IrvosResearchDiagnosticsPackage) == 40, "diagnostics package");
_Static_assert(offsetof(IrvosResearchDiagnosticsPackage, data_size) == 32, "diagnostics data size");
_Static_assert(sizeof(IrvosResearchFirmwareCompatibility) == 1032, "firmware compatibility");
_Static_assert(offsetof(IrvosResearchFirmwareCompatibility, version_comparison) == 1028, "version comparison");

/* Called by the C++ test: a C program's view of the version. */
int research_c_header_version(void) {
    IrvosResearchSDKVersion version;
    if (irvos_research_get_sdk_version(&version) != QALVO_STATUS_OK) {
        return -1;
    }
    return version.major * 1000000 + version.minor * 10000 + version.revision * 100 + version.build;
}

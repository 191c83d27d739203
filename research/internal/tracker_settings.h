// A tracker's settings: track box, display area, lens configuration, name, gaze output frequency
// and eye tracking mode. Each runs on the tracker's task thread with its device open.
#pragma once

#include "research/internal/eyetracker.h"
#include "research/irvos_research.h"

// Research corner i is client corner kTrackBoxCorner[i].
inline constexpr int kTrackBoxCorner[8] = {6, 7, 5, 4, 2, 3, 1, 0};

// The display area as three corners: top-left, bottom-left, top-right.
struct DisplayAreaTriple {
    IrvosResearchPoint3D top_left;
    IrvosResearchPoint3D bottom_left;
    IrvosResearchPoint3D top_right;
};

IrvosResearchStatus track_box_get(QalvoEyeTracker* eyetracker, IrvosResearchTrackBox* track_box);
IrvosResearchStatus display_area_get(QalvoEyeTracker* eyetracker, DisplayAreaTriple* triple);
IrvosResearchStatus display_area_set(QalvoEyeTracker* eyetracker, const DisplayAreaTriple& triple);
// The corners copied; width and height the distances from the top-left corner to the top-right
// and bottom-left ones; bottom_right = bottom_left + top_right - top_left.
void display_area_convert_coordinates_to_display_area(const IrvosResearchPoint3D& top_left,
                                                      const IrvosResearchPoint3D& bottom_left,
                                                      const IrvosResearchPoint3D& top_right,
                                                      IrvosResearchDisplayArea* display_area);
IrvosResearchStatus lens_configuration_get(QalvoEyeTracker* eyetracker, IrvosResearchHMDLensConfiguration* lens);
IrvosResearchStatus lens_configuration_set(QalvoEyeTracker* eyetracker, const IrvosResearchHMDLensConfiguration& lens);

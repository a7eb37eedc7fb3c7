#pragma once
// Pictures of the simulated clock's screen for the capture tests: the LAN
// bitmap in either row order, and hand-made USB shot answers for the faults
// the frame reader must survive.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/clock_model.hpp"

namespace vantrel::sim {

// A 24-bit BMP of the model's screen; rows bottom-up, or top-down (negative
// height) when asked. The caller holds model.mutex.
std::string sim_screen_bmp(const ClockModel& model, bool top_down);

// The lines of one shot answer: begin line, Base64 data lines of at most
// `chunk` bytes each, end line (all closed with "@@").
std::vector<std::string> sim_shot_lines(const std::string& begin_fields, const std::string& rle, const std::string& end_field,
                                        std::size_t chunk = 384);

}  // namespace vantrel::sim

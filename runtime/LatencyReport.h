#pragma once

#include "midi/PacedOutput.h"

#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// The verbose latency line: median, 95th percentile and maximum of the samples (milliseconds from
// Touch packet arrival to WebSocket send) and the Touch output counters. Absent without samples.
std::optional<std::string> latencyReport(std::vector<double> samplesMs,
                                         const PacedOutput::Stats& output);

} // namespace ostrel

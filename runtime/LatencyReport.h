#pragma once

#include "midi/PacedOutput.h"

#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// The sample at index min(n - 1, floor(n * fraction)) of samples sorted in ascending order; the
// samples must not be empty.
double percentileOfSorted(const std::vector<double>& sorted, double fraction);

// The verbose latency line: median, 95th percentile and maximum of the samples (milliseconds from
// Touch packet arrival to WebSocket send) and the Touch output counters. Absent without samples.
std::optional<std::string> latencyReport(std::vector<double> samplesMs,
                                         const PacedOutput::Stats& output);

} // namespace ostrel

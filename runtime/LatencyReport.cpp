/*
 * Formats latency samples and output counters as one log line, taking the percentiles by index
 * from a sorted copy.
 */
#include "runtime/LatencyReport.h"

#include <algorithm>
#include <cstdio>

namespace ostrel {

double percentileOfSorted(const std::vector<double>& sorted, double fraction) {
    const std::size_t n = sorted.size();
    // Of 4 samples, 0.5 gives index 2 (the upper middle one) and 0.95 gives 3.8, cut to 3; a
    // fraction of 1 gives 4, which the min brings back to 3.
    return sorted[std::min(n - 1, static_cast<std::size_t>(static_cast<double>(n) * fraction))];
}

std::optional<std::string> latencyReport(std::vector<double> samplesMs,
                                         const PacedOutput::Stats& output) {
    if (samplesMs.empty()) {
        return std::nullopt;
    }
    // The maximum is read as the last element, so it relies on this order as well.
    std::sort(samplesMs.begin(), samplesMs.end());
    char line[256];
    std::snprintf(line, sizeof line,
                  "latency Touch packet -> WebSocket send: n=%zu p50=%.2f ms p95=%.2f ms max=%.2f "
                  "ms | Touch output sent=%lld coalesced=%lld errors=%lld",
                  samplesMs.size(), percentileOfSorted(samplesMs, 0.5),
                  percentileOfSorted(samplesMs, 0.95), samplesMs.back(),
                  static_cast<long long>(output.sent), static_cast<long long>(output.coalesced),
                  static_cast<long long>(output.errors));
    return std::string(line);
}

} // namespace ostrel

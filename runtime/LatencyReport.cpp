#include "runtime/LatencyReport.h"

#include <algorithm>
#include <cstdio>

namespace ostrel {

std::optional<std::string> latencyReport(std::vector<double> samplesMs,
                                         const PacedOutput::Stats& output) {
    if (samplesMs.empty()) {
        return std::nullopt;
    }
    std::sort(samplesMs.begin(), samplesMs.end());
    const std::size_t n = samplesMs.size();
    auto at = [&](double fraction) {
        return samplesMs[std::min(n - 1,
                                  static_cast<std::size_t>(static_cast<double>(n) * fraction))];
    };
    char line[256];
    std::snprintf(line, sizeof line,
                  "latency Touch packet -> WebSocket send: n=%zu p50=%.2f ms p95=%.2f ms max=%.2f "
                  "ms | Touch output sent=%lld coalesced=%lld errors=%lld",
                  n, at(0.5), at(0.95), samplesMs.back(), static_cast<long long>(output.sent),
                  static_cast<long long>(output.coalesced), static_cast<long long>(output.errors));
    return std::string(line);
}

} // namespace ostrel

/*
 * Pins the exact wording of the latency report: no samples give no report at all, otherwise
 * percentiles, maximum and output counters share one line.
 */
#include "runtime/LatencyReport.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(LatencyReportTest, NothingWithoutSamples) {
    EXPECT_EQ(latencyReport({}, {}), std::nullopt);
}

TEST(LatencyReportTest, PercentilesOfTheSortedSamplesAndTheOutputCounters) {
    EXPECT_EQ(latencyReport({5.0, 1.0, 3.25, 2.0, 4.0}, {.sent = 7, .coalesced = 2, .errors = 1}),
              "latency Touch packet -> WebSocket send: n=5 p50=3.25 ms p95=5.00 ms max=5.00 ms | "
              "Touch output sent=7 coalesced=2 errors=1");
    // Twenty samples 1..20: the median is the eleventh, the 95th percentile the twentieth.
    std::vector<double> twenty;
    // Pushed from largest to smallest, so the expected figures come out only if the report sorts
    // first: index 10 of the sorted list holds 11.
    for (int i = 20; i >= 1; --i) {
        twenty.push_back(i);
    }
    EXPECT_EQ(latencyReport(twenty, {}),
              "latency Touch packet -> WebSocket send: n=20 p50=11.00 ms p95=20.00 ms max=20.00 ms "
              "| Touch output sent=0 coalesced=0 errors=0");
}

} // namespace
} // namespace ostrel

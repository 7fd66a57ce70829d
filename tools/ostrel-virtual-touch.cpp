// ostrel-virtual-touch: a simulated MPC Touch as a client of the ALSA sequencer ("MPC Touch" with
// the ports "MPC Touch Public" and "MPC Touch Private"), so that a bridge on the real ALSA backend
// finds it exactly as it finds the hardware. It prints every light the bridge sends it that
// changes what it shows and, given a replay script, plays the script's Touch lines once a bridge
// has brought it up. Runs until Ctrl-C, SIGTERM or SIGHUP; with a script it ends after it unless
// --keep.

#include "platform/CommandLine.h"
#include "platform/PrintLine.h"
#include "platform/StopSignals.h"
#include "virtualtouch/AlsaVirtualTouch.h"
#include "virtualtouch/VirtualTouchPlayer.h"

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/value_semantic.hpp>

#include <iostream>
#include <thread>

namespace po = boost::program_options;

namespace {

// A bridge sends its light refreshes within about two seconds of the start-up sequence; a script
// played after them is not queued behind them.
constexpr auto refreshesAfterStartup = std::chrono::milliseconds(3000);
// After the script, long enough for the emulator's answers to come back lit.
constexpr auto settleAfterScript = std::chrono::milliseconds(1500);
// A script waits for a bridge as long as it takes.
constexpr auto waitForBridge = std::chrono::hours(24 * 365);

} // namespace

int main(int argc, char** argv) {
    ostrel::StopSignals signals;

    po::options_description described(
        "Usage: ostrel-virtual-touch [--keep] [SCRIPT]\n"
        "A simulated MPC Touch on the ALSA sequencer: prints the lights a bridge sends it and "
        "plays SCRIPT's Touch lines (a replay script) once a bridge has brought it up.\n\n"
        "Options");
    described.add_options()("keep", "keep running after the script until Ctrl-C");
    ostrel::CommandLineArguments arguments;
    arguments.values.add_options()("script", po::value<std::string>());
    arguments.order.add("script", 1);
    po::variables_map values;
    if (auto exitStatus = ostrel::parseCommandLine(argc, argv, "ostrel-virtual-touch", described,
                                                   values, arguments)) {
        return *exitStatus;
    }
    std::vector<ostrel::TouchScriptStep> script;
    const auto path = ostrel::optionalValue(values, "script");
    if (path) {
        auto steps = ostrel::readTouchScriptFile(*path);
        if (!steps) {
            return ostrel::reportUsageError("ostrel-virtual-touch", steps.error());
        }
        script = std::move(*steps);
    }

    auto alsa =
        std::make_unique<ostrel::AlsaVirtualTouch>(ostrel::AlsaVirtualTouch::Naming::Device);
    if (!alsa->plugged()) {
        std::cerr << "ostrel-virtual-touch: cannot open the ALSA sequencer (/dev/snd/seq)"
                  << std::endl;
        return 1;
    }
    ostrel::printLine("virtual MPC Touch: ALSA client " + std::to_string(alsa->client()) +
                      ", ports \"" + alsa->portName(0) + "\" and \"" + alsa->portName(1) + "\"");
    // Named as the profile a bridge here would find names them.
    ostrel::VirtualTouchPlayer touch(std::move(alsa), ostrel::printLine,
                                     ostrel::TouchStory::fromRepository({}));
    if (path) {
        const bool keep = values.count("keep") != 0;
        touch.play(
            std::move(script),
            [&touch] {
                const auto startedUp = touch.startedUpAt();
                return startedUp &&
                       std::chrono::steady_clock::now() - *startedUp > refreshesAfterStartup;
            },
            [&signals, keep] {
                if (!keep) {
                    std::this_thread::sleep_for(settleAfterScript);
                    signals.wake();
                }
            },
            waitForBridge);
    }
    signals.wait();
    touch.stop();
    return 0;
}

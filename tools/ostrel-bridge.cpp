// ostrel-bridge: the bridge without the desktop app, for a machine without a display. It runs
// until Ctrl-C, SIGTERM or SIGHUP, then releases held buttons, turns the Touch's lights off and
// waits for that output to leave before it exits. With --virtual-touch it plays a script on a
// simulated Touch instead of the hardware and tells what it plays and what the Touch shows as it
// changes, by the profile's control names.
// With --audio it also plays the emulator's audio stream on the default output device, or on
// the one --audio-output or the setting "audioOutput" names.
// With --watch it loads the configuration again whenever one of its files changes on disk. With
// --record it writes what it receives to a file that ostrel-replay plays back.

#include "audio/AudioOutputList.h"
#include "audio/NativeAudio.h"
#include "audio/SystemAudioOutput.h"
#include "config/EmulatorAddress.h"
#include "platform/CommandLine.h"
#include "platform/PrintLine.h"
#include "platform/Settings.h"
#include "platform/StopSignals.h"
#include "runtime/BridgeRunner.h"
#include "virtualtouch/VirtualSystemTouch.h"
#include "virtualtouch/VirtualTouchPlayer.h"

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/value_semantic.hpp>

#include <algorithm>
#include <iostream>
#include <thread>

namespace po = boost::program_options;

namespace {

// After the script, long enough for the emulator's answers to come back lit on the Touch.
constexpr auto settleAfterScript = std::chrono::milliseconds(1500);

} // namespace

int main(int argc, char** argv) {
    ostrel::StopSignals signals;

    ostrel::BridgeOptions options;
    const std::string urlHelp =
        "the emulator's bridge socket (" + ostrel::emulator::bridgeURL() + ")";
    const std::string audioPortHelp =
        std::string("with --audio: the emulator's audio port on ") + ostrel::emulator::host;
    const std::string audioOutputHelp =
        "play the emulator's audio into this output (a name --list-audio-outputs prints) in "
        "place of the setting \"audioOutput\" or the default; implies --audio";
    po::options_description described("Usage: ostrel-bridge [options]\n"
                                      "Bridges an MPC Touch to the emulated MPC Sample until "
                                      "Ctrl-C.\n\nOptions");
    described.add_options()("url", po::value<std::string>(), urlHelp.c_str())(
        "root", po::value<std::string>(), "the repository root (else $OSTREL_ROOT or a search)")(
        "profile", po::value<std::string>(),
        "the Touch profile file")("mapping", po::value<std::string>(), "the mapping file")(
        "controls", po::value<std::string>(), "the emulator's panel table")(
        "verbose,v", "log every Touch packet and emulator message, and latency every 30 s")(
        "no-lights", "leave the Touch's LEDs and pads alone (no output port is opened)")(
        "watch", "load the configuration files again whenever one of them changes on disk")(
        "record", po::value<std::string>(),
        "write what the bridge receives to this file as a script for ostrel-replay")(
        "virtual-touch", po::value<std::string>(),
        "play this replay script's Touch lines on a simulated MPC Touch (in-process MIDI), "
        "printing what it plays and every light it is sent that changes what it shows; the "
        "bridge stops after the script")(
        "keep", "with --virtual-touch: keep running after the script until Ctrl-C")(
        "audio", "also play the emulator's audio on the default output device, with the buffer "
                 "target of the setting \"audioTargetFrames\"")(
        "audio-output", po::value<std::string>(), audioOutputHelp.c_str())(
        "list-audio-outputs", "print the outputs there are to play into, one a line: its name, a "
                              "tab and its description, the default marked; then exit")(
        "audio-port", po::value<std::uint16_t>()->default_value(ostrel::emulator::audioPort),
        audioPortHelp.c_str());
    po::variables_map values;
    if (auto exitStatus =
            ostrel::parseCommandLine(argc, argv, "ostrel-bridge", described, values)) {
        return *exitStatus;
    }
    if (values.count("list-audio-outputs") != 0) {
        std::cout << ostrel::audioOutputListing(ostrel::audioOutputs()) << std::flush;
        return 0;
    }
    if (auto url = ostrel::optionalValue(values, "url")) {
        options.serverURL = *url;
    }
    options.rootPath = ostrel::optionalValue(values, "root");
    options.profilePath = ostrel::optionalValue(values, "profile");
    options.mappingPath = ostrel::optionalValue(values, "mapping");
    options.controlsPath = ostrel::optionalValue(values, "controls");
    options.verbose = values.count("verbose") != 0;
    options.lights = values.count("no-lights") == 0;
    options.watch = values.count("watch") != 0;
    options.capturePath = ostrel::optionalValue(values, "record");
    auto audioChoice = ostrel::SystemAudioOutput::Choice::fromSettings(ostrel::Settings::load());
    if (auto output = ostrel::optionalValue(values, "audio-output")) {
        if (auto refused = ostrel::SystemAudioOutput::refusal(*output)) {
            std::cerr << "ostrel-bridge: " << refused->description() << std::endl;
            return 1;
        }
        audioChoice.output = *output;
    }

    std::vector<ostrel::TouchScriptStep> script;
    std::unique_ptr<ostrel::VirtualTouchPlayer> touch;
    if (auto path = ostrel::optionalValue(values, "virtual-touch")) {
        auto steps = ostrel::readTouchScriptFile(*path);
        if (!steps) {
            return ostrel::reportUsageError("ostrel-bridge", steps.error());
        }
        script = std::move(*steps);
        touch = std::make_unique<ostrel::VirtualTouchPlayer>(
            ostrel::VirtualSystemTouch::onProcessMidiSystem(), ostrel::printLine,
            ostrel::TouchStory::fromRepository({options.rootPath, options.profilePath,
                                                options.mappingPath, options.controlsPath}));
    }

    auto runner = ostrel::BridgeRunner::create(options);
    if (auto started = runner->start(); !started) {
        std::cerr << started.error().description() << std::endl;
        return started.error().exitCode();
    }
    // As in the app: the bridge keeps running when the audio device cannot start.
    std::shared_ptr<ostrel::NativeAudio> audio;
    if (values.count("audio") != 0 || values.count("audio-output") != 0) {
        ostrel::NativeAudio::Options audioOptions;
        audioOptions.port = values["audio-port"].as<std::uint16_t>();
        audio = ostrel::NativeAudio::create(
            std::make_unique<ostrel::SystemAudioOutput>(std::move(audioChoice)), audioOptions);
        audio->log = ostrel::printLine;
        // Log lines may go to a file or a pipe: the terminal hears of the sound too.
        audio->outputChanged = [](const std::string& line) {
            std::cerr << "ostrel-bridge: " << line << std::endl;
        };
        if (auto started = audio->start(); !started) {
            std::cerr << "ostrel-bridge: no sound output (" << started.error().description()
                      << "); the bridge runs on without sound" << std::endl;
            audio.reset();
        }
    }
    if (touch) {
        const bool keep = values.count("keep") != 0;
        const auto startedAt = std::chrono::steady_clock::now();
        touch->play(
            std::move(script),
            [&runner, startedAt] {
                // Played once the emulator hears the bridge and the Touch has been brought up
                // and has had its light refreshes, so that what the script plays is not queued
                // behind them.
                return runner->state() == ostrel::BridgeRunner::State{true, true} &&
                       std::chrono::steady_clock::now() - startedAt >
                           ostrel::BridgeSession::touchUpDelay +
                               std::ranges::max(ostrel::BridgeSession::refreshDelays) +
                               settleAfterScript;
            },
            [&signals, keep] {
                if (!keep) {
                    std::this_thread::sleep_for(settleAfterScript);
                    signals.wake();
                }
            });
    }
    signals.wait();
    if (touch) {
        touch->stop();
    }
    if (audio) {
        audio->stop();
    }
    runner->stop();
    touch.reset(); // prints the lights going off
    return 0;
}

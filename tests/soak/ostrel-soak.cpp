// ostrel-soak: an evening of playing in minutes. Runs the emulator stand-in, the bridge runner
// and a simulated MPC Touch together, plays them as a person would while faults strike at random
// moments, checks at every quiet point that nothing stays held, every light matches and nothing
// grows (and with --audio, that the sound plays and comes back), and prints a table at the end.
// Exit status 0 when every check held, 1 when one did not, 64 for a bad command line, 77 when
// --audio finds no sound server to start (the test is then skipped).
#include "platform/CommandLine.h"
#include "tests/soak/Soak.h"

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/value_semantic.hpp>

#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace po = boost::program_options;

namespace {

// What CTest is told to take as a skip.
constexpr int skipped = 77;

} // namespace

int main(int argc, char** argv) {
    double minutes = 0;
    int seconds = 60;
    std::uint64_t seed = 1;
    po::options_description described(
        "Usage: ostrel-soak [--minutes N | --seconds N] [--seed S] [--alsa] [--audio]\n"
        "Plays the stand-in, the bridge and a simulated MPC Touch together with faults, and "
        "checks for held notes, wrong lights and growth.\n\nOptions");
    described.add_options()("minutes", po::value<double>(&minutes), "how long to play, in minutes")(
        "seconds", po::value<int>(&seconds)->default_value(seconds),
        "how long to play, in seconds")(
        "seed", po::value<std::uint64_t>(&seed)->default_value(seed),
        "the seed of the playing and the faults: the same seed, the same evening")(
        "alsa", "plug the simulated Touch into this machine's ALSA sequencer, where the bridge "
                "finds it as it finds the hardware, instead of the in-process MIDI system")(
        "audio", "also play native audio into a private PulseAudio server's null sink, listen to "
                 "it, and kill and stall the sound server and stall and cut the audio stream");
    po::variables_map values;
    if (auto exitStatus = ostrel::parseCommandLine(argc, argv, "ostrel-soak", described, values)) {
        return *exitStatus;
    }
    const double total = minutes > 0 ? minutes * 60 : seconds;
    if (total < 5) {
        return ostrel::reportUsageError("ostrel-soak", "play for at least 5 seconds");
    }

    char folderTemplate[] = "/tmp/ostrel-soak-XXXXXX";
    if (::mkdtemp(folderTemplate) == nullptr) {
        std::cerr << "ostrel-soak: cannot make a folder in /tmp" << std::endl;
        return 1;
    }
    bool passed = false;
    try {
        ostrel::soak::SoakOptions options;
        options.duration = std::chrono::seconds(static_cast<long>(total));
        options.seed = seed;
        options.root = OSTREL_SOURCE_DIR;
        options.folder = folderTemplate;
        options.alsa = values.count("alsa") > 0;
        options.audio = values.count("audio") > 0;
        ostrel::soak::Soak soak(options, std::cout);
        passed = soak.run();
    } catch (const ostrel::soak::SoakSound::NoSoundServer& error) {
        std::cout << "ostrel-soak: skipped, no sound server to play into: " << error.what()
                  << std::endl;
        std::error_code ignored;
        std::filesystem::remove_all(folderTemplate, ignored);
        return skipped;
    } catch (const std::exception& error) {
        std::cout << "ostrel-soak: " << error.what() << std::endl;
    }
    if (!passed) {
        std::cout << "ostrel-soak: the stand-in's output and state are kept in " << folderTemplate
                  << std::endl;
        return 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folderTemplate, ignored);
    return 0;
}

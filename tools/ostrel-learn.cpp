// ostrel-learn: listens to the MPC Touch's inputs and prints every note-on with the profile
// control that claims it. With --name it prints a profile entry for the first note-on and exits;
// otherwise it runs until Ctrl-C, SIGTERM or SIGHUP.

#include "platform/CommandLine.h"
#include "platform/StopSignals.h"
#include "runtime/TouchLearn.h"

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/value_semantic.hpp>

#include <iostream>

namespace po = boost::program_options;

int main(int argc, char** argv) {
    // Before any thread starts, so every thread inherits the blocked signals.
    ostrel::StopSignals signals;

    po::options_description described(
        "Usage: ostrel-learn [--name NAME] [--root DIR] [--profile FILE]\n"
        "Prints every note-on the MPC Touch sends, with the profile control that claims it, "
        "until Ctrl-C.\n\nOptions");
    described.add_options()("name", po::value<std::string>(),
                            "print a profile entry named NAME for the first note-on, then exit")(
        "root", po::value<std::string>(), "the repository root (else $OSTREL_ROOT or a search)")(
        "profile", po::value<std::string>(), "the Touch profile file");
    po::variables_map values;
    if (auto exitStatus = ostrel::parseCommandLine(argc, argv, "ostrel-learn", described, values)) {
        return *exitStatus;
    }

    auto learn = ostrel::TouchLearn::create(ostrel::optionalValue(values, "profile"),
                                            ostrel::optionalValue(values, "root"),
                                            ostrel::optionalValue(values, "name"));
    learn->onDone = [&signals] {
        signals.wake();
    };
    if (auto started = learn->start(); !started) {
        learn->stop();
        std::cerr << started.error().description() << std::endl;
        return started.error().exitCode();
    }
    signals.wait();
    learn->stop();
    return 0;
}

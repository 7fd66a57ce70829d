#pragma once

#include "platform/CommandLine.h"
#include "session/VirtualExecutor.h"

#include <iosfwd>
#include <optional>
#include <string>

namespace ostrel {

// ostrel-replay [--root DIR] [--profile FILE] [--mapping FILE] [--controls FILE] [--no-lights]
//               [SCRIPT]
struct ReplayArguments {
    std::optional<std::string> root;
    std::optional<std::string> profile;
    std::optional<std::string> mapping;
    std::optional<std::string> controls;
    bool lights = true;
    std::optional<std::string> script; // standard input when absent

    bool operator==(const ReplayArguments&) const = default;
};

// Exit statuses of ostrel-replay beside the usage error: a script line it cannot play is bad input.
enum ReplayExit { replayOk = 0, replayConfigFailed = 1, replayBadInput = 2 };

// ostrel-replay's options and its one argument SCRIPT, for parseCommandLine; and the arguments
// the parsed values give.
void describeReplayOptions(boost::program_options::options_description& described,
                           CommandLineArguments& arguments);
ReplayArguments replayArguments(const boost::program_options::variables_map& values);

// Loads the configuration, builds a core and runs the script against it on a virtual clock,
// printing one line per effect carried out ("<ms> <summary>") to `out`; problems go to `err`.
// Returns the exit status.
int replay(const ReplayArguments& arguments, std::istream& script, std::ostream& out,
           std::ostream& err);
// The same, handing each effect carried out to `sink` instead of printing it; the configuration's
// warnings and notes still go to `out`.
int replay(const ReplayArguments& arguments, std::istream& script,
           const VirtualExecutor::Sink& sink, std::ostream& out, std::ostream& err);

} // namespace ostrel

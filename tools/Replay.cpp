#include "tools/Replay.h"

#include "config/ConfigLoading.h"
#include "session/BridgeSession.h"
#include "session/ConfigDigests.h"
#include "session/ReplayScript.h"
#include "session/VirtualExecutor.h"

#include <boost/program_options/value_semantic.hpp>

#include <algorithm>
#include <istream>
#include <limits>
#include <ostream>

namespace ostrel {

namespace po = boost::program_options;

namespace {

// No command comes near this; a longer line (a file that is no script, /dev/zero) is refused
// before it can fill the memory.
constexpr std::size_t maxLineBytes = 64 * 1024;

enum class ScriptLine { read, ended, tooLong };

// The next line into `line`, without its newline. A last line without one is read too, and leaves
// the stream at its end.
ScriptLine nextLine(std::istream& script, std::string& line) {
    line.clear();
    char c = 0;
    while (script.get(c)) {
        if (c == '\n') {
            return ScriptLine::read;
        }
        if (line.size() == maxLineBytes) {
            return ScriptLine::tooLong;
        }
        line.push_back(c);
    }
    return line.empty() ? ScriptLine::ended : ScriptLine::read;
}

// The latest time the clock may reach: from there, any delay an effect can carry still falls
// within the clock's range.
constexpr std::int64_t latestClockMs =
    std::numeric_limits<std::int64_t>::max() - std::numeric_limits<int>::max();

bool passesLatestClock(const ReplayCommand& command, std::int64_t nowMs) {
    auto* advance = std::get_if<ReplayCommand::Advance>(&command.value);
    // Written as a subtraction because nowMs + ms could overflow. With a 32-bit int the limit is
    // 9223372034707292160, so at time 5 an advance of 9223372034707292155 is still taken and one
    // millisecond more is refused.
    return advance != nullptr && advance->ms > latestClockMs - nowMs;
}

// A capture names the configuration files it was made with: played with others, it would
// answer differently from the session it records.
std::expected<void, std::string> checkDigest(const ConfigDigest& recorded,
                                             const std::vector<ConfigDigest>& ours,
                                             const RepoPaths& paths) {
    auto found = std::find_if(ours.begin(), ours.end(), [&](const ConfigDigest& digest) {
        return digest.file == recorded.file;
    });
    // Settles the name before configFilePath is asked below, which would answer an unknown one
    // with the controls path.
    if (found == ours.end()) {
        return std::unexpected("the capture names an unknown configuration file \"" +
                               recorded.file + "\"");
    }
    if (found->sha256 != recorded.sha256) {
        return std::unexpected("the capture was made with a different " + recorded.file +
                               " file than " + configFilePath(paths, recorded.file) + " (sha256 " +
                               recorded.sha256 + ", this one " + found->sha256 + ")");
    }
    return {};
}

} // namespace

void describeReplayOptions(po::options_description& described, CommandLineArguments& arguments) {
    described.add_options()("root", po::value<std::string>(),
                            "the repository root (else $OSTREL_ROOT or a search)")(
        "profile", po::value<std::string>(),
        "the Touch profile file")("mapping", po::value<std::string>(), "the mapping file")(
        "controls", po::value<std::string>(), "the emulator's panel table")(
        "no-lights", "leave the Touch's LEDs and pads alone (no light effects)");
    arguments.values.add_options()("script", po::value<std::string>());
    arguments.order.add("script", 1);
}

ReplayArguments replayArguments(const po::variables_map& values) {
    return {optionalValue(values, "root"),    optionalValue(values, "profile"),
            optionalValue(values, "mapping"), optionalValue(values, "controls"),
            values.count("no-lights") == 0,   optionalValue(values, "script")};
}

int replay(const ReplayArguments& arguments, std::istream& script, std::ostream& out,
           std::ostream& err) {
    // Differs from the overload below only in supplying a sink, which prints each effect behind
    // its time, as in "30 toSample 80 0D 00".
    return replay(
        arguments, script,
        [&out](std::int64_t nowMs, const Effect& leaf) {
            out << nowMs << ' ' << leaf.summary() << '\n';
        },
        out, err);
}

int replay(const ReplayArguments& arguments, std::istream& script,
           const VirtualExecutor::Sink& sink, std::ostream& out, std::ostream& err) {
    auto loaded = loadRepositoryConfig(
        {arguments.root, arguments.profile, arguments.mapping, arguments.controls});
    if (!loaded) {
        err << loaded.error().description() << '\n';
        return replayConfigFailed;
    }
    const RepoPaths& paths = loaded->paths;
    BridgeSession session(std::move(loaded->config), arguments.lights);
    for (const std::string& line : session.setupLog()) {
        out << line << '\n';
    }
    VirtualExecutor executor(session, sink);

    auto badLine = [&](int number, const std::string& reason) {
        out.flush(); // what the earlier lines did comes before the complaint
        err << "line " << number << ": " << reason << '\n';
        return replayBadInput;
    };
    std::optional<std::vector<ConfigDigest>> digests; // read when a capture asks for them
    std::string line;
    for (int number = 1;; ++number) {
        const ScriptLine read = nextLine(script, line);
        if (read == ScriptLine::ended) {
            break;
        }
        if (read == ScriptLine::tooLong) {
            return badLine(number, "longer than " + std::to_string(maxLineBytes / 1024) + " KiB");
        }
        if (auto recorded = parseConfigDigestLine(line)) {
            if (!digests) {
                auto read = configDigests(paths);
                if (!read) {
                    err << read.error() << '\n';
                    return replayConfigFailed;
                }
                digests = std::move(*read);
            }
            if (auto same = checkDigest(*recorded, *digests, paths); !same) {
                out.flush();
                err << "line " << number << ": " << same.error() << '\n';
                return replayConfigFailed;
            }
            continue;
        }
        // A capture is written in whole lines; one without its newline was cut short (the
        // bridge was killed, the disk filled) and may read as some other command.
        if (digests && script.eof() && !line.empty()) {
            out.flush();
            err << "line " << number << ": the capture ends mid-line; played up to the line "
                << "before\n";
            return replayOk;
        }
        auto command = parseReplayLine(line);
        if (!command) {
            return badLine(number, command.error());
        }
        if (*command && passesLatestClock(**command, executor.now())) {
            return badLine(number, "advance would take the clock past its range");
        }
        if (!*command) {
            continue;
        }
        if (auto* advance = std::get_if<ReplayCommand::Advance>(&(**command).value)) {
            executor.advance(advance->ms);
        } else {
            executor.run(session.perform(**command));
        }
    }
    return replayOk;
}

} // namespace ostrel

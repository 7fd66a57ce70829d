#pragma once

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/positional_options.hpp>
#include <boost/program_options/variables_map.hpp>

#include <optional>
#include <string>

namespace ostrel {

// What a front end exits with when its command line cannot be used (EX_USAGE, as sysexits.h
// has it). A refusal to start is 2 and a configuration or MIDI error 1, so a script can tell a
// mistake in its own command line from a machine that is not ready.
inline constexpr int usageError = 64;

// The arguments of a command line that are not options (a script, a command): each with the value
// it takes, and their order. The help leaves them out; its usage line names them.
struct CommandLineArguments {
    boost::program_options::options_description values;
    boost::program_options::positional_options_description order;
};

// Parses the command line into `values`, after adding --help (-h) and --version to `described`.
// Returns the exit status when the program should end at once: 0 after printing the help
// (`described`) or "<program> <version>" on standard output, `usageError` after explaining a bad
// option on standard error; absent when it should go on. Arguments that are not options are
// refused unless `arguments` names them.
std::optional<int> parseCommandLine(int argc, char** argv, const char* program,
                                    boost::program_options::options_description& described,
                                    boost::program_options::variables_map& values,
                                    const CommandLineArguments& arguments = {});

// Says on standard error what is wrong with the command line, and where to read how it is used;
// returns `usageError`.
int reportUsageError(const char* program, const std::string& problem);

// A string option the user may leave out: absent then, rather than a default of our own, so the
// program's own rules for a missing value apply.
std::optional<std::string> optionalValue(const boost::program_options::variables_map& values,
                                         const char* name);

} // namespace ostrel

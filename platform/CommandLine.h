#pragma once

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/positional_options.hpp>
#include <boost/program_options/variables_map.hpp>

#include <optional>
#include <string>

namespace ostrel {

// What a front end exits with when its command line cannot be used.
inline constexpr int usageError = 2;

// Parses the command line into `values`. Returns the exit status when the program should end at
// once: 0 after printing the help for --help, `usageError` after explaining a bad option on
// standard error; absent when it should go on. Arguments that are not options are refused unless
// `positional` names them.
std::optional<int>
parseCommandLine(int argc, char** argv, const char* program,
                 const boost::program_options::options_description& described,
                 boost::program_options::variables_map& values,
                 const boost::program_options::positional_options_description& positional = {});

// A string option the user may leave out: absent then, rather than a default of our own, so the
// program's own rules for a missing value apply.
std::optional<std::string> optionalValue(const boost::program_options::variables_map& values,
                                         const char* name);

} // namespace ostrel

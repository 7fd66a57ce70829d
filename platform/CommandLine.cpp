/*
 * Parses a front end's arguments with Boost.Program_options and turns help, version and usage
 * errors into an exit status, so the caller goes on only when it gets none.
 */
#include "platform/CommandLine.h"

#include "platform/Version.h"

#include <boost/program_options/errors.hpp>
#include <boost/program_options/parsers.hpp>

#include <iostream>

namespace ostrel {

namespace po = boost::program_options;

std::optional<int> parseCommandLine(int argc, char** argv, const char* program,
                                    po::options_description& described, po::variables_map& values,
                                    const CommandLineArguments& arguments) {
    described.add_options()("help,h", "print this help and exit")(
        "version", "print the program's name and version and exit");
    po::options_description everything;
    everything.add(described).add(arguments.values);
    try {
        po::store(po::command_line_parser(argc, argv)
                      .options(everything)
                      .positional(arguments.order)
                      .run(),
                  values);
        // --help and --version answer even beside an option that would not be accepted.
        if (values.count("help") != 0) {
            std::cout << described << '\n';
            return 0;
        }
        if (values.count("version") != 0) {
            std::cout << program << ' ' << version << '\n';
            return 0;
        }
        // Required options are checked and notifiers run here rather than in store, so a missing
        // required option does not keep --help or --version from answering above.
        po::notify(values);
    } catch (const po::error& error) {
        // Errors thrown while parsing, storing or notifying all end here, so the caller sees
        // status 64 and no po::error.
        return reportUsageError(program, error.what());
    }
    return std::nullopt;
}

int reportUsageError(const char* program, const std::string& problem) {
    std::cerr << program << ": " << problem << "\nTry '" << program
              << " --help' for more information." << std::endl;
    return usageError;
}

std::optional<std::string> optionalValue(const po::variables_map& values, const char* name) {
    // An option declared with a default counts as present even when the user left it out. The
    // option must be declared with a std::string value, or as() throws.
    return values.count(name) != 0 ? std::optional(values[name].as<std::string>()) : std::nullopt;
}

} // namespace ostrel

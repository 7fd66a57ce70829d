#include "platform/CommandLine.h"

#include <boost/program_options/errors.hpp>
#include <boost/program_options/parsers.hpp>

#include <iostream>

namespace ostrel {

namespace po = boost::program_options;

std::optional<int> parseCommandLine(int argc, char** argv, const char* program,
                                    const po::options_description& described,
                                    po::variables_map& values,
                                    const po::positional_options_description& positional) {
    try {
        po::store(
            po::command_line_parser(argc, argv).options(described).positional(positional).run(),
            values);
        po::notify(values);
    } catch (const po::error& error) {
        std::cerr << program << ": " << error.what() << "\n\n" << described << '\n';
        return usageError;
    }
    if (values.count("help") != 0) {
        std::cout << described << '\n';
        return 0;
    }
    return std::nullopt;
}

std::optional<std::string> optionalValue(const po::variables_map& values, const char* name) {
    return values.count(name) != 0 ? std::optional(values[name].as<std::string>()) : std::nullopt;
}

} // namespace ostrel

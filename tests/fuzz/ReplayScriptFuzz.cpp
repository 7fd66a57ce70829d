// Property: the replay script reader never crashes on any script, read line by line as the tool
// reads it, and a line made a comment gives no command; every command it reads, written as a
// capture writes it, reads back as the same command, and so does a configuration digest line.
#include "tests/fuzz/FuzzSupport.h"

#include "session/ReplayScript.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using ostrel::fuzz::require;
    std::string_view script = ostrel::fuzz::text(data, size);
    while (!script.empty()) {
        const std::size_t end = script.find('\n');
        const std::string_view line = script.substr(0, end);
        auto command = ostrel::parseReplayLine(line);
        require(command.has_value() || !command.error().empty(), "a refused line without a reason");
        if (command.has_value() && command->has_value()) {
            auto reread = ostrel::parseReplayLine(ostrel::replayLine(**command));
            require(reread.has_value() && *reread == *command, "a written command reads otherwise");
        }
        if (auto digest = ostrel::parseConfigDigestLine(line)) {
            require(ostrel::parseConfigDigestLine(ostrel::configDigestLine(*digest)) == digest,
                    "a written digest line reads otherwise");
        }
        auto comment = ostrel::parseReplayLine("#" + std::string(line));
        require(comment.has_value() && !comment->has_value(), "a comment gave a command");
        script.remove_prefix(end == std::string_view::npos ? script.size() : end + 1);
    }
    return 0;
}

/*
 * Turns script lines into ReplayCommand values and back. For reading, a line is cut into words,
 * the first word picks a reader from a table, and that reader checks the words after it and
 * answers with a command or a reason. For writing, a visitor over the command's variant produces
 * the same word order the readers expect. Configuration digests travel in lines of their own that
 * the command reader skips as comments. No state is kept between lines, so each one is read or
 * refused by itself.
 */
#include "session/ReplayScript.h"

#include <algorithm>
#include <charconv>
#include <sstream>
#include <utility>
#include <vector>

namespace ostrel {

namespace {

using Result = std::expected<std::optional<ReplayCommand>, std::string>;

// Cuts at any character of `separators` and treats a run of them as one, so no piece is empty:
// "a,,b" at "," gives "a" and "b". The pieces are views into `line` and must not outlive its text.
std::vector<std::string_view> tokens(std::string_view line, std::string_view separators) {
    std::vector<std::string_view> pieces;
    std::size_t pos = 0;
    while (pos < line.size()) {
        std::size_t start = line.find_first_not_of(separators, pos);
        if (start == std::string_view::npos) {
            break;
        }
        std::size_t end = line.find_first_of(separators, start);
        if (end == std::string_view::npos) {
            end = line.size();
        }
        pieces.push_back(line.substr(start, end - start));
        pos = end;
    }
    return pieces;
}

std::unexpected<std::string> bad(std::string reason) {
    return std::unexpected(std::move(reason));
}

std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// The whole text has to be the number. from_chars stops at the first character it cannot use, so
// "12x" leaves `end` short and is refused, as are an empty text, a leading "+" and a value too
// large for Int.
template <class Int> std::optional<Int> number(std::string_view text) {
    Int value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<bool> flag(std::string_view text) {
    if (text == "true") {
        return true;
    }
    if (text == "false") {
        return false;
    }
    return std::nullopt;
}

std::optional<std::uint8_t> hexByte(std::string_view text) {
    std::uint8_t value = 0;
    // The length is tested first, so the two characters read next are there. "7f" gives 127, while
    // "7g" stops after one digit and is refused.
    if (text.size() != 2 ||
        std::from_chars(text.data(), text.data() + 2, value, 16).ptr != text.data() + 2) {
        return std::nullopt;
    }
    return value;
}

// "C/C/C": any number of colour components.
std::optional<std::vector<int>> components(std::string_view text, char separator) {
    std::vector<int> values;
    for (std::string_view piece : tokens(text, std::string_view(&separator, 1))) {
        auto value = number<int>(piece);
        if (!value) {
            return std::nullopt;
        }
        values.push_back(*value);
    }
    // tokens() drops empty pieces, so "/1", "1/" and "1//2" would pass as plain lists unless
    // looked for here. The empty test stands first because front() and back() need at least one
    // character.
    if (values.empty() || text.front() == separator || text.back() == separator ||
        text.find(std::string(2, separator)) != std::string_view::npos) {
        return std::nullopt; // empty components
    }
    return values;
}

Result touch(const std::vector<std::string_view>& args) {
    // args[0] is the command's own name, here and in the other readers, so three words mean a port
    // and one byte.
    if (args.size() < 3) {
        return bad("touch needs a port (public or private) and at least one hex byte");
    }
    auto role = portRoleFromRaw(args[1]);
    if (!role) {
        return bad("touch port must be public or private, not " + quoted(args[1]));
    }
    TouchMessage message{*role, {}};
    for (std::size_t i = 2; i < args.size(); ++i) {
        auto byte = hexByte(args[i]);
        if (!byte) {
            return bad("touch bytes are two hex digits each, not " + quoted(args[i]));
        }
        message.bytes.push_back(*byte);
    }
    return ReplayCommand{message};
}

Result led(const std::vector<std::string_view>& args) {
    // The count is tested before either word is indexed; a wrong count and a bad number both end
    // in the same usage message.
    auto id = args.size() == 3 ? number<int>(args[1]) : std::nullopt;
    auto v = args.size() == 3 ? number<int>(args[2]) : std::nullopt;
    if (!id || !v) {
        return bad("usage: led ID V (two integers)");
    }
    return ReplayCommand{SampleEvent{SampleEvent::Led{*id, *v}}};
}

Result pad(const std::vector<std::string_view>& args) {
    auto index = args.size() >= 2 ? number<int>(args[1]) : std::nullopt;
    if (!index) {
        return bad("usage: pad I C... (integers)");
    }
    // Components are optional: "pad 3" gives pad 3 with an empty rgb, which sampleLine() writes
    // back as "pad 3".
    SampleEvent::Pad event{*index, {}};
    for (std::size_t i = 2; i < args.size(); ++i) {
        auto component = number<int>(args[i]);
        if (!component) {
            return bad("pad colour components are integers, not " + quoted(args[i]));
        }
        event.rgb.push_back(*component);
    }
    return ReplayCommand{SampleEvent{event}};
}

Result vm(const std::vector<std::string_view>& args) {
    auto connected = args.size() == 2 ? flag(args[1]) : std::nullopt;
    if (!connected) {
        return bad("usage: vm true|false");
    }
    return ReplayCommand{SampleEvent{SampleEvent::Vm{*connected}}};
}

// hello [vm=true|false] [leds=ID:V,...] [pads=I:C/C/C,...]
Result hello(const std::vector<std::string_view>& args) {
    SampleEvent::Hello event;
    std::vector<std::string_view> seen;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string_view arg = args[i];
        std::size_t equals = arg.find('=');
        // Without an "=" the key is the whole argument, since substr() accepts npos as a length;
        // the next test then refuses it.
        std::string_view key = arg.substr(0, equals);
        if (equals == std::string_view::npos || (key != "vm" && key != "leds" && key != "pads")) {
            return bad("hello takes vm=, leds= and pads=, not " + quoted(arg));
        }
        // A repeated key is refused, so the order of the arguments has no effect on the result.
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
            return bad("hello: " + std::string(key) + "= given twice");
        }
        seen.push_back(key);
        std::string_view value = arg.substr(equals + 1);
        if (key == "vm") {
            auto connected = flag(value);
            if (!connected) {
                return bad("hello: vm= takes true or false, not " + quoted(value));
            }
            event.vm = *connected;
            continue;
        }
        // Empty items vanish in tokens(), so "leds=" is accepted and adds nothing.
        for (std::string_view item : tokens(value, ",")) {
            std::size_t colon = item.find(':');
            auto id = number<int>(item.substr(0, colon));
            // The missing colon has to be caught before `colon + 1` is used: npos + 1 wraps to 0
            // and would take the whole item as the value.
            if (colon == std::string_view::npos || !id) {
                return bad("hello: " + std::string(key) + "= items are I:" +
                           (key == "leds" ? "V" : "C/C/C") + ", not " + quoted(item));
            }
            std::string_view rest = item.substr(colon + 1);
            if (key == "leds") {
                auto v = number<int>(rest);
                if (!v) {
                    return bad("hello: leds= items are ID:V, not " + quoted(item));
                }
                // An id listed twice keeps its last value: "leds=1:2,1:5" leaves 5.
                event.leds[*id] = *v;
            } else {
                // For "0:127/0/64" the rest is "127/0/64", which becomes the components 127, 0 and
                // 64 of pad 0.
                auto rgb = components(rest, '/');
                if (!rgb) {
                    return bad("hello: pads= items are I:C/C/C, not " + quoted(item));
                }
                event.pads[*id] = std::move(*rgb);
            }
        }
    }
    return ReplayCommand{SampleEvent{event}};
}

Result timer(const std::vector<std::string_view>& args) {
    auto seq = args.size() == 3 ? number<int>(args[2]) : std::nullopt;
    if (!seq) {
        return bad("usage: timer walkStart|walkRelease|walkTimeout N");
    }
    // Builds each kind of timer with the given number and picks the one whose own name() matches.
    // replayLine() writes that same name(), so the two directions agree without a second list of
    // names.
    for (CoreTimer candidate :
         {CoreTimer::walkStart(*seq), CoreTimer::walkRelease(*seq), CoreTimer::walkTimeout(*seq)}) {
        if (candidate.name() == args[1]) {
            return ReplayCommand{candidate};
        }
    }
    return bad("unknown timer " + quoted(args[1]) + " (walkStart, walkRelease or walkTimeout)");
}

Result advance(const std::vector<std::string_view>& args) {
    auto ms = args.size() == 2 ? number<std::int64_t>(args[1]) : std::nullopt;
    // Zero is a valid move, but a negative one is refused, as the clock does not run backwards.
    if (!ms || *ms < 0) {
        return bad("usage: advance MS (milliseconds, 0 or more)");
    }
    return ReplayCommand{ReplayCommand::Advance{*ms}};
}

Result refresh(const std::vector<std::string_view>& args) {
    if (args.size() == 2 && (args[1] == "lit" || args[1] == "all")) {
        return ReplayCommand{ReplayCommand::Refresh{args[1] == "lit"}};
    }
    return bad("usage: refresh lit|all");
}

// Commands without arguments.
Result bare(const std::vector<std::string_view>& args, ReplayCommand command) {
    // The name itself counts as one word, so a size of 1 means nothing followed it.
    if (args.size() != 1) {
        return bad(std::string(args[0]) + " takes no arguments");
    }
    return command;
}

} // namespace

// Has three outcomes: an error with its reason, a command, or an empty optional for a line to
// skip. Callers must test both layers before using the command. "\r" counts as a separator, so
// lines with CRLF endings read the same.
Result parseReplayLine(std::string_view line) {
    std::vector<std::string_view> args = tokens(line, " \t\r");
    // Only a "#" that opens the first word makes a comment; after a command it is handed to the
    // reader as an argument.
    if (args.empty() || args[0].starts_with('#')) {
        return std::nullopt;
    }
    using Args = const std::vector<std::string_view>&;
    using Reader = Result (*)(Args);
    // Names are matched exactly, including case. The lambdas capture nothing, which lets them
    // convert to the plain function pointers held here. A new command needs an entry here and an
    // overload in replayLine().
    static constexpr std::pair<std::string_view, Reader> readers[] = {
        {"touch", touch},
        {"led", led},
        {"pad", pad},
        {"vm", vm},
        {"hello", hello},
        {"timer", timer},
        {"advance", advance},
        {"refresh", refresh},
        {"start",
         [](Args a) {
             return bare(a, {ReplayCommand::Start{}});
         }},
        {"stop",
         [](Args a) {
             return bare(a, {ReplayCommand::Stop{}});
         }},
        {"connect",
         [](Args a) {
             return bare(a, {ReplayCommand::Connect{}});
         }},
        {"disconnect",
         [](Args a) {
             return bare(a, {ReplayCommand::Disconnect{}});
         }},
        {"status",
         [](Args a) {
             return bare(a, {ReplayCommand::Status{}});
         }},
    };
    std::string_view name = args[0];
    for (const auto& [command, reader] : readers) {
        if (command == name) {
            return reader(args);
        }
    }
    return bad("unknown command " + quoted(name));
}

namespace {

// Shared by the writer and the parser of digest lines. The closing space separates the prefix from
// the file name.
constexpr std::string_view digestPrefix = "# config ";

std::string joined(const std::vector<int>& values, char separator) {
    std::string text;
    for (int value : values) {
        // The separator goes before every value but the first, so 127, 0 and 64 with '/' give
        // "127/0/64" and an empty list gives an empty text.
        if (!text.empty()) {
            text += separator;
        }
        text += std::to_string(value);
    }
    return text;
}

std::string sampleLine(const SampleEvent& event) {
    struct Line {
        std::string operator()(const SampleEvent::Led& led) const {
            return "led " + std::to_string(led.id) + " " + std::to_string(led.v);
        }
        std::string operator()(const SampleEvent::Pad& pad) const {
            std::string text = "pad " + std::to_string(pad.i);
            // With no components the text ends at the index, without a trailing space.
            return pad.rgb.empty() ? text : text + " " + joined(pad.rgb, ' ');
        }
        std::string operator()(const SampleEvent::Vm& vm) const {
            return vm.connected ? "vm true" : "vm false";
        }
        std::string operator()(const SampleEvent::Hello& hello) const {
            std::ostringstream text;
            text << "hello vm=" << (hello.vm ? "true" : "false");
            if (!hello.leds.empty()) {
                text << " leds=";
                const char* separator = "";
                for (const auto& [id, v] : hello.leds) {
                    // exchange() hands out the current separator and leaves "," for the next item,
                    // so only the first one goes without: " leds=1:5,2:0".
                    text << std::exchange(separator, ",") << id << ':' << v;
                }
            }
            // A pad with no components cannot be written; the core ignores it anyway.
            const char* separator = " pads=";
            for (const auto& [i, rgb] : hello.pads) {
                if (!rgb.empty()) {
                    // The separator starts as " pads=", so the key appears with the first pad that
                    // has components and is left out when none has.
                    text << std::exchange(separator, ",") << i << ':' << joined(rgb, '/');
                }
            }
            return text.str();
        }
    };
    return std::visit(Line{}, event.value);
}

} // namespace

// The visitor needs an overload for each alternative of the command's variant; one without a match
// does not compile.
std::string replayLine(const ReplayCommand& command) {
    struct Line {
        std::string operator()(const TouchMessage& touch) const {
            return "touch " + std::string(rawValue(touch.role)) + " " + hexString(touch.bytes);
        }
        std::string operator()(const SampleEvent& sample) const { return sampleLine(sample); }
        std::string operator()(const CoreTimer& timer) const {
            return "timer " + std::string(timer.name()) + " " + std::to_string(timer.walkSeq);
        }
        std::string operator()(ReplayCommand::Start) const { return "start"; }
        std::string operator()(ReplayCommand::Stop) const { return "stop"; }
        std::string operator()(ReplayCommand::Connect) const { return "connect"; }
        std::string operator()(ReplayCommand::Disconnect) const { return "disconnect"; }
        std::string operator()(ReplayCommand::Status) const { return "status"; }
        std::string operator()(ReplayCommand::Refresh refresh) const {
            return refresh.litOnly ? "refresh lit" : "refresh all";
        }
        std::string operator()(ReplayCommand::Advance advance) const {
            return "advance " + std::to_string(advance.ms);
        }
    };
    return std::visit(Line{}, command.value);
}

std::string configDigestLine(const ConfigDigest& digest) {
    return std::string(digestPrefix) + digest.file + " sha256 " + digest.sha256;
}

std::optional<ConfigDigest> parseConfigDigestLine(std::string_view line) {
    if (!line.starts_with(digestPrefix)) {
        return std::nullopt;
    }
    auto words = tokens(line.substr(digestPrefix.size()), " \t\r");
    // Exactly three words are needed, as in "profile sha256 HEX". The file name and the digest are
    // taken as they stand, without a check on either.
    if (words.size() != 3 || words[1] != "sha256") {
        return std::nullopt;
    }
    // Copies the words, so the result does not depend on the line's text.
    return ConfigDigest{std::string(words[0]), std::string(words[2])};
}

} // namespace ostrel

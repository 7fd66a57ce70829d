/*
 * Picks the Touch's display from the system's list and words the lines that describe displays. The
 * choice makes two passes, first by name or model and then by size, so a named match late in the
 * list beats an earlier one that only has the right size. The result is a copy, independent of the
 * list.
 */
#include "app/DisplayChoice.h"

#include <algorithm>
#include <cctype>

namespace ostrel {

namespace {

char lowered(char c) {
    // tolower is undefined for negative values other than EOF, which a plain char can hold.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Letter case is folded for ASCII only; the name looked for has no other letters, and no other
// letter folds onto one of them.
bool containsIgnoringCase(const std::string& text, const std::string& part) {
    return std::search(text.begin(), text.end(), part.begin(), part.end(),
                       [](char a, char b) { return lowered(a) == lowered(b); }) != text.end();
}

} // namespace

std::optional<Display> touchDisplay(const std::vector<Display>& displays) {
    for (const Display& display : displays) {
        if (containsIgnoringCase(display.name, "MPC Touch") ||
            containsIgnoringCase(display.model, "MPC Touch")) {
            return display;
        }
    }
    // Starting at 1 leaves out the primary, and an empty list skips the loop.
    for (std::size_t index = 1; index < displays.size(); ++index) {
        const Rect& frame = displays[index].frame;
        // Fractions are dropped first, so 1280.5 counts as 1280. A size that is not finite gives
        // an absent value, which equals no number.
        if (truncated(frame.width) == 1280 && truncated(frame.height) == 800) {
            return displays[index];
        }
    }
    return std::nullopt;
}

std::string touchDisplayStatus(const Display& display) {
    return "Touch display: " + display.name + " \u00B7 " + truncatedText(display.frame.width) +
           "\u00D7" + truncatedText(display.frame.height);
}

std::string displaysLine(const std::vector<Display>& displays) {
    std::string line = "Displays: ";
    for (std::size_t index = 0; index < displays.size(); ++index) {
        const Display& display = displays[index];
        line += (index == 0 ? "" : "; ") + display.name;
        if (!display.model.empty()) {
            line += " [" + display.model + "]";
        }
        line += ": " + frameText(display.frame);
    }
    return line;
}

} // namespace ostrel

/*
 * Turns a stored start-up error into the sentence a user reads and the exit status a front end
 * ends with, both picked by which alternative the variant holds.
 */
#include "runtime/BridgeError.h"

#include <type_traits>

namespace ostrel {

std::string BridgeError::description() const {
    return std::visit(
        [](const auto& error) -> std::string {
            using Case = std::decay_t<decltype(error)>;
            // The branches must be discarded at compile time: OwnerConflict has no text member, so
            // a plain if would not compile.
            if constexpr (std::is_same_v<Case, OwnerConflict>) {
                std::string joined;
                for (const auto& entry : error.list) {
                    // Entries "A" and "B" become "A, B".
                    joined += (joined.empty() ? "" : ", ") + entry;
                }
                return "refusing to start: another app owns the MPC Touch (" + joined +
                       "). Quit it first.";
            } else if constexpr (std::is_same_v<Case, LockHeld>) {
                return "refusing to start: " + error.text;
            } else if constexpr (std::is_same_v<Case, Config>) {
                return "configuration error: " + error.text;
            } else {
                // Midi lands here, its text printed without a prefix.
                return error.text;
            }
        },
        value_);
}

int BridgeError::exitCode() const {
    return std::holds_alternative<OwnerConflict>(value_) || std::holds_alternative<LockHeld>(value_)
               ? 2
               : 1;
}

} // namespace ostrel

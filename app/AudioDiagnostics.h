#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// The log line for the page's "audioDiagnostics" message, given the message body as JSON text:
// "AUDIO " and the body written compact with sorted keys and "\/" for every slash. Absent for a
// body that is not an object or array, or not JSON at all; such a message is dropped.
std::optional<std::string> audioDiagnosticsLine(std::string_view body);

} // namespace ostrel

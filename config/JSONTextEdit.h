#pragma once

#include "config/JSONValue.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// One member of an object set, added or removed in the text of a JSON document, with every other
// byte left as it was: a file edited this way keeps its layout, the order of its keys and its
// comment members, and an edit undone gives back the same bytes.
//
// `text` holds one JSON object. `path` names the objects from the top down to the one that holds
// the member, the first member of each name as JSONValue::get finds it; those missing on the way
// are added. `value` is written on one line (JSONValue::oneLine); absent removes the member. A
// new member goes after the last one, on a line of its own with the same indent when that one has
// its own line. Fails with the reason when the text is no JSON object or the path runs through a
// value that is not an object.
std::expected<std::string, std::string> withMemberText(std::string_view text,
                                                       const std::vector<std::string>& path,
                                                       std::string_view key,
                                                       const std::optional<JSONValue>& value);

} // namespace ostrel

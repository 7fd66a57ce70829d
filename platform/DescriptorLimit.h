#pragma once

#include <cstdint>

namespace ostrel {

// Raises this process's soft limit on open descriptors (RLIMIT_NOFILE) to its hard limit, so that
// a program serving many peers is bounded by what the system allows rather than by the cautious
// default a shell starts it with. Returns the soft limit in force afterwards: unchanged where the
// raise is refused.
std::uint64_t raiseDescriptorLimit();

} // namespace ostrel

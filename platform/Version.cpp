/*
 * Turns the build's OSTREL_VERSION macro into one linkable constant.
 */
#include "platform/Version.h"

namespace ostrel {

const char* const version = OSTREL_VERSION;

} // namespace ostrel

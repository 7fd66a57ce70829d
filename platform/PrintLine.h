#pragma once

#include <cstdio>
#include <string>

namespace ostrel {

// The runtime's default log sink: the line and a newline on standard output, flushed at once so
// a pipe or a log file sees each line as it happens. The stream stays locked for the whole line,
// so lines logged from several threads never interleave.
inline void printLine(const std::string& line) {
    flockfile(stdout);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    funlockfile(stdout);
}

} // namespace ostrel

// ostrel-detach PROGRAM [ARGUMENTS...]: starts the program in a session of its own and exits 0 as
// soon as it runs (127 when it cannot be started). The app starts the emulator's terminal through
// it, so that ending this launcher can never end the terminal, nor the emulator in it before it
// has saved.
#include "app/DetachedLaunch.h"

#include <iostream>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: ostrel-detach PROGRAM [ARGUMENTS...]\n";
        return 2;
    }
    auto launched = ostrel::launchDetached(std::vector<std::string>(argv + 1, argv + argc));
    if (!launched) {
        std::cerr << "ostrel-detach: cannot start " << argv[1] << ": " << launched.error() << "\n";
        return 127;
    }
    return 0;
}

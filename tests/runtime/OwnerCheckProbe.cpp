// A program the owner-check tests run under names of their choosing. "owner_check_probe wait"
// stays in the process list until the test ends it (or a minute passes, should the test die
// without ending it); without arguments it prints the name of every process it lists, one per
// line.
#include "runtime/OwnerCheck.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "wait") == 0) {
        std::this_thread::sleep_for(std::chrono::minutes(1));
        return 0;
    }
    for (const ostrel::RunningProcess& process : ostrel::OwnerCheck::liveProcesses()) {
        std::printf("%s\n", process.name.c_str());
    }
    return 0;
}

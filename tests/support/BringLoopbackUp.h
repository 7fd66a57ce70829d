#pragma once

#include <cstdio>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ostrel::testing {

// The throw-away VM that lends the ALSA tests a sequencer boots with its loopback interface down,
// and the emulator or its stand-in listens on 127.0.0.1: whatever runs there brings it up before
// any server binds. A machine whose loopback is up (any real one) is left alone.
inline void bringLoopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
    if (fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 && !(request.ifr_flags & IFF_UP)) {
        request.ifr_flags |= IFF_UP;
        ::ioctl(fd, SIOCSIFFLAGS, &request);
    }
    if (fd >= 0) {
        ::close(fd);
    }
}

} // namespace ostrel::testing

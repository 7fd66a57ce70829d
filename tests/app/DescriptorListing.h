#pragma once

#include "tests/support/TempDirectory.h"
#include "tests/support/WaitUntil.h"

#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace ostrel::testing {

// What a careless parent holds when it starts a child: a listening socket and an open file, both
// without close-on-exec, as Asio and many libraries leave them.
class LeakyDescriptors {
public:
    LeakyDescriptors() : file_(::open("/proc/self/exe", O_RDONLY)) {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(socket_, 1);
    }
    ~LeakyDescriptors() {
        ::close(socket_);
        ::close(file_);
    }
    LeakyDescriptors(const LeakyDescriptors&) = delete;
    LeakyDescriptors& operator=(const LeakyDescriptors&) = delete;

    bool open() const { return socket_ > 2 && file_ > 2; }

private:
    int socket_ = -1;
    int file_ = -1;
};

// A shell command line that writes the descriptors it was started with, as numbers, to `path`;
// the file appears whole once written.
inline std::vector<std::string> listDescriptorsInto(const std::string& path) {
    return {"sh", "-c", "ls /proc/self/fd > " + path + ".new && mv " + path + ".new " + path};
}

// The descriptor numbers the listing holds, once it appears.
inline std::set<int> listedDescriptors(const std::string& path) {
    waitUntil([&] { return ::access(path.c_str(), F_OK) == 0; });
    std::set<int> numbers;
    std::ifstream listing(path);
    for (int number = 0; listing >> number;) {
        numbers.insert(number);
    }
    return numbers;
}

// The standard three, and the one `ls` opens for the folder it lists.
inline const std::set<int> standardAndListing{0, 1, 2, 3};

} // namespace ostrel::testing

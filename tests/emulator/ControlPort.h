#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <string>

// The emulator stand-in's control port as its tests and the soak speak to it.
namespace ostrel::testing {

inline boost::asio::ip::tcp::socket connectTo(boost::asio::io_context& context,
                                              std::uint16_t port) {
    boost::asio::ip::tcp::socket socket(context);
    socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
    return socket;
}

// Sends raw bytes on the control port and returns all it answers up to its close.
inline std::string control(std::uint16_t port, const std::string& bytes,
                           bool closeOurSide = false) {
    boost::asio::io_context context;
    auto socket = connectTo(context, port);
    boost::asio::write(socket, boost::asio::buffer(bytes));
    if (closeOurSide) {
        socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send);
    }
    std::string answer;
    boost::system::error_code error;
    boost::asio::read(socket, boost::asio::dynamic_buffer(answer), error);
    // The port answers, then closes: anything else shows in the answer, so a check of it fails.
    if (error != boost::asio::error::eof) {
        answer += "<" + error.message() + ">";
    }
    return answer;
}

} // namespace ostrel::testing

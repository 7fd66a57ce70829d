#pragma once

#include "sim/emulator/EmulatorServerCore.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <memory>

namespace ostrel {

// The connections of each port. Each starts at once on the core's queue and returns itself for
// the core to hold until it reports its end.

// Requests on the HTTP port, or the handshake of the audio port (where any path is the audio
// WebSocket); either way the request must first pass the checks of EmulatorServerGate.h.
std::shared_ptr<EmulatorConnection> serveHttpConnection(std::shared_ptr<EmulatorServerCore> core,
                                                        boost::asio::ip::tcp::socket socket,
                                                        ServerPort port);

std::shared_ptr<EmulatorConnection> serveControlConnection(std::shared_ptr<EmulatorServerCore> core,
                                                           boost::asio::ip::tcp::socket socket);

// A WebSocket of the channel, from its upgrade request already read and let through.
std::shared_ptr<EmulatorConnection>
serveWebSocket(std::shared_ptr<EmulatorServerCore> core, boost::beast::tcp_stream stream,
               boost::beast::http::request<boost::beast::http::string_body> upgrade,
               SocketChannel channel);

} // namespace ostrel

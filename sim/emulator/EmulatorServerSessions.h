#pragma once

#include "sim/emulator/EmulatorServerCore.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <memory>
#include <optional>

namespace ostrel {

// The connections of each port. Each starts at once on the core's queue and returns itself for
// the core to hold until it reports its end.

std::shared_ptr<EmulatorConnection> serveHttpConnection(std::shared_ptr<EmulatorServerCore> core,
                                                        boost::asio::ip::tcp::socket socket);

std::shared_ptr<EmulatorConnection> serveControlConnection(std::shared_ptr<EmulatorServerCore> core,
                                                           boost::asio::ip::tcp::socket socket);

// A WebSocket of the channel: from an upgrade request already read on the HTTP port, or, without
// one, reading the handshake itself (the audio port).
std::shared_ptr<EmulatorConnection>
serveWebSocket(std::shared_ptr<EmulatorServerCore> core, boost::beast::tcp_stream stream,
               std::optional<boost::beast::http::request<boost::beast::http::string_body>> upgrade,
               SocketChannel channel);

} // namespace ostrel

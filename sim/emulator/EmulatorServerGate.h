#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrel {

// What every request on a port that speaks HTTP must show before it is answered. Listening on
// 127.0.0.1 keeps other machines out, but not the web pages in the user's own browser: any of them
// can send requests to 127.0.0.1 and open WebSockets to it. A rebinding page names its own host in
// Host; a page opening a WebSocket names its own origin in Origin.

// Whether a Host header names this machine by its loopback name or address: "127.0.0.1",
// "localhost" or "[::1]", with or without a port.
bool isLoopbackHost(std::string_view host);

// Whether an Origin header is that of the stand-in's own page, served from the HTTP port:
// "http://127.0.0.1:<port>", "http://localhost:<port>" or "http://[::1]:<port>".
bool isPageOrigin(std::string_view origin, std::uint16_t httpPort);

// Forbidden for a request whose Host is missing, repeated or not a loopback one, and for a
// WebSocket handshake whose Origin is present and not the page's own (our own clients send none);
// nothing for a request that may be answered.
std::optional<boost::beast::http::status>
refusalOf(const boost::beast::http::request<boost::beast::http::string_body>& request,
          std::uint16_t httpPort);

} // namespace ostrel

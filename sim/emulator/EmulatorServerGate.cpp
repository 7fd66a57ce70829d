/*
 * Decides from a request's headers alone whether it may be answered. refusalOf() checks Host first
 * and then, for a WebSocket handshake, Origin. Both checks parse the text with Boost.URL and hand
 * its authority to portOf() and namesLoopback(), so text that does not parse is refused before
 * anything is compared.
 */
#include "sim/emulator/EmulatorServerGate.h"

#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/url/ipv4_address.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/scheme.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace ostrel {

namespace http = boost::beast::http;
namespace urls = boost::urls;

namespace {

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    // Different lengths compare unequal. The casts are needed because tolower is undefined for the
    // negative values a plain char can hold.
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// The authority's port: `fallback` when it names none, nothing when what it names is no port
// ("127.0.0.1:", 0, out of range).
std::optional<std::uint16_t> portOf(const urls::authority_view& authority, std::uint16_t fallback) {
    if (!authority.has_port()) {
        return fallback;
    }
    const auto text = authority.port();
    // Wider than a port, so 70000 parses and then fails the range check; a number too big for 32
    // bits makes from_chars report an error.
    std::uint32_t port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size() || port == 0 || port > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(port);
}

// The authority's host is a loopback one, with no user part.
bool namesLoopback(const urls::authority_view& authority) {
    if (authority.has_userinfo()) {
        return false;
    }
    switch (authority.host_type()) {
    case urls::host_type::ipv4:
        return authority.host_ipv4_address() == urls::ipv4_address::loopback();
    case urls::host_type::ipv6:
        return authority.host_ipv6_address().is_loopback();
    case urls::host_type::name:
        // Host names are case-insensitive; an encoded or dotted variant is not the name.
        return equalIgnoringCase(authority.encoded_host(), "localhost");
    default:
        return false;
    }
}

} // namespace

bool isLoopbackHost(std::string_view host) {
    auto authority = urls::parse_authority(host);
    // The 80 just lets a host without a port through: a named port must be valid, but its number
    // is not compared with anything.
    return authority && portOf(*authority, 80) && namesLoopback(*authority);
}

bool isPageOrigin(std::string_view origin, std::uint16_t httpPort) {
    auto url = urls::parse_absolute_uri(origin);
    if (!url || url->scheme_id() != urls::scheme::http || !url->has_authority() ||
        !url->encoded_path().empty() || url->has_query() || url->has_fragment()) {
        return false;
    }
    // A browser leaves out the scheme's default port.
    return portOf(url->authority(), 80) == httpPort && namesLoopback(url->authority());
}

std::optional<http::status> refusalOf(const http::request<http::string_body>& request,
                                      std::uint16_t httpPort) {
    // The count is tested first because operator[] gives a single value even when the field is
    // repeated.
    if (request.count(http::field::host) != 1 || !isLoopbackHost(request[http::field::host])) {
        return http::status::forbidden;
    }
    if (boost::beast::websocket::is_upgrade(request)) {
        const auto origins = request.count(http::field::origin);
        if (origins > 1 ||
            (origins == 1 && !isPageOrigin(request[http::field::origin], httpPort))) {
            return http::status::forbidden;
        }
    }
    return std::nullopt;
}

} // namespace ostrel

#pragma once
// The secrets of the loopback bridge. Anything on this machine can connect to 127.0.0.1, so the
// bridge answers only a browser that proved it was handed a launch address. Opening one trades
// its single-use secret for two things: the session cookie (HttpOnly, SameSite=Strict, named
// after the port) and a page token minted for that launch, which the page keeps in its own
// origin's storage. Browsers send a 127.0.0.1 cookie to every port of 127.0.0.1 and let any
// server there set one, so the cookie alone opens nothing: every call and the event stream also
// carry a page token, which only the page's origin (port included) can read. All comparisons
// take constant time.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::shell {

class BridgeSession {
public:
    static constexpr std::string_view kTokenHeader = "X-Kelvarin-Token";
    // The query value that carries the token on the event stream (EventSource sends no headers).
    static constexpr std::string_view kTokenQuery = "token";

    explicit BridgeSession(std::uint16_t port);

    // A new single-use launch secret (256 bits, hex).
    std::string issue_launch_secret();
    // Consumes `secret` when it was issued and not used yet; answers the page token minted for
    // this launch.
    std::optional<std::string> consume_launch_secret(std::string_view secret);

    // "kelvarin_session_<port>": another server on 127.0.0.1 may set cookies of other names.
    const std::string& cookie_name() const { return cookie_name_; }
    // The Set-Cookie value that the launch answer carries.
    std::string set_cookie_header() const;
    // Whether a Cookie request header carries the session cookie.
    bool cookie_header_matches(std::string_view cookie_header) const;
    // Whether `token` was minted by a launch of this run (the newest launches' tokens are kept).
    bool token_matches(std::string_view token) const;

private:
    const std::string cookie_name_;
    const std::string cookie_;
    mutable std::mutex mutex_;
    std::vector<std::string> launch_secrets_;
    std::vector<std::string> page_tokens_;
};

// Compares two texts in time that depends only on their lengths.
bool constant_time_equal(std::string_view a, std::string_view b);

// 32 random bytes as 64 hex digits.
std::string random_secret();

}  // namespace kelvarin::shell

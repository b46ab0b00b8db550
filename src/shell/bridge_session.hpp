#pragma once
// The secrets of the loopback bridge. Anything on this machine can connect to 127.0.0.1, so the
// bridge answers only a browser that proved it was handed a launch address: the single-use
// launch secret is traded for a session cookie (HttpOnly, SameSite=Strict), and every POST also
// carries the page token, because cookies are not isolated by port and another local server
// could otherwise be sent the cookie. All comparisons take constant time.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::shell {

class BridgeSession {
public:
    static constexpr std::string_view kCookieName = "kelvarin_session";
    static constexpr std::string_view kTokenHeader = "X-Kelvarin-Token";

    BridgeSession();

    // A new single-use launch secret (256 bits, hex).
    std::string issue_launch_secret();
    // Consumes `secret` when it was issued and not used yet.
    bool consume_launch_secret(std::string_view secret);

    // The Set-Cookie value that the launch answer carries.
    std::string set_cookie_header() const;
    // Whether a Cookie request header carries the session cookie.
    bool cookie_header_matches(std::string_view cookie_header) const;

    const std::string& page_token() const { return page_token_; }
    bool token_matches(std::string_view token) const;

private:
    const std::string cookie_;
    const std::string page_token_;
    std::mutex mutex_;
    std::vector<std::string> launch_secrets_;
};

// Compares two texts in time that depends only on their lengths.
bool constant_time_equal(std::string_view a, std::string_view b);

// 32 random bytes as 64 hex digits.
std::string random_secret();

}  // namespace kelvarin::shell

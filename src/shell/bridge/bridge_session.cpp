#include "shell/bridge/bridge_session.hpp"

#include "core/encoding/hashing.hpp"
#include "core/encoding/uuid.hpp"

#include <array>
#include <fmt/format.h>
#include <openssl/crypto.h>

namespace kelvarin::shell {

namespace {
// Launch addresses that were printed but never opened stay valid; keep only the newest few.
constexpr std::size_t kMaxOutstandingSecrets = 8;
// Pages opened from older launches keep working while they are among the newest ones.
constexpr std::size_t kMaxPageTokens = 16;
}  // namespace

std::string random_secret()
{
    std::array<std::uint8_t, 32> bytes;
    core::fill_random(bytes.data(), bytes.size());
    return core::to_hex(bytes);
}

bool constant_time_equal(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

BridgeSession::BridgeSession(std::uint16_t port)
    : cookie_name_(fmt::format("kelvarin_session_{}", port)), cookie_(random_secret())
{
}

std::string BridgeSession::issue_launch_secret()
{
    auto secret = random_secret();
    std::lock_guard lock(mutex_);
    launch_secrets_.push_back(secret);
    if (launch_secrets_.size() > kMaxOutstandingSecrets)
        launch_secrets_.erase(launch_secrets_.begin());
    return secret;
}

std::optional<std::string> BridgeSession::consume_launch_secret(std::string_view secret)
{
    std::lock_guard lock(mutex_);
    for (auto it = launch_secrets_.begin(); it != launch_secrets_.end(); ++it) {
        if (constant_time_equal(*it, secret)) {
            launch_secrets_.erase(it);
            auto token = random_secret();
            page_tokens_.push_back(token);
            if (page_tokens_.size() > kMaxPageTokens)
                page_tokens_.erase(page_tokens_.begin());
            return token;
        }
    }
    return std::nullopt;
}

std::string BridgeSession::set_cookie_header() const
{
    return cookie_name_ + "=" + cookie_ + "; HttpOnly; SameSite=Strict; Path=/";
}

bool BridgeSession::cookie_header_matches(std::string_view header) const
{
    // "a=1; kelvarin_session_<port>=…; b=2": every cookie of that name must be checked, since
    // another local page may have planted one with the same name.
    bool matched = false;
    while (!header.empty()) {
        auto end = header.find(';');
        auto pair = header.substr(0, end);
        header.remove_prefix(end == std::string_view::npos ? header.size() : end + 1);
        while (!pair.empty() && pair.front() == ' ')
            pair.remove_prefix(1);
        auto equals = pair.find('=');
        if (equals == std::string_view::npos || pair.substr(0, equals) != cookie_name_)
            continue;
        if (constant_time_equal(pair.substr(equals + 1), cookie_))
            matched = true;
    }
    return matched;
}

bool BridgeSession::token_matches(std::string_view token) const
{
    std::lock_guard lock(mutex_);
    bool matched = false;
    for (const auto& kept : page_tokens_)
        matched |= constant_time_equal(token, kept);
    return matched;
}

}  // namespace kelvarin::shell

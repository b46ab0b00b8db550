#include "shell/bridge/bridge_request_head.hpp"

#include <algorithm>
#include <httplib.h>
#include <strings.h>

namespace kelvarin::shell {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

bool same_name(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Token characters of a header name or method (RFC 9110).
bool is_token(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    });
}

// Visible characters, spaces and tabs: no control character may reach a header value.
bool is_field_value(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7f); });
}

// A line still arriving too short to show its name is not yet known to be a Cookie line; it is
// held to the bounds of any other line, which it is far within.
bool is_cookie_line(std::string_view line, bool request_line)
{
    constexpr std::string_view kCookie = "Cookie:";
    return !request_line && line.size() > kCookie.size() && same_name(line.substr(0, kCookie.size()), kCookie);
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool parse_request_line(std::string_view line, RequestHead& head)
{
    auto first_space = line.find(' ');
    auto last_space = line.rfind(' ');
    if (first_space == std::string_view::npos || first_space == last_space)
        return false;
    head.method = line.substr(0, first_space);
    head.target = line.substr(first_space + 1, last_space - first_space - 1);
    auto version = line.substr(last_space + 1);
    if (!is_token(head.method) || (version != "HTTP/1.1" && version != "HTTP/1.0"))
        return false;
    // A fragment is never sent (RFC 9112 has no '#' in a request target), and the router drops
    // one where this parse would keep it in the path: admission would then decide for another
    // route than the one that answers. One '?' at most, as the router demands.
    if (head.target.empty() || head.target.front() != '/' ||
        !std::all_of(head.target.begin(), head.target.end(),
                     [](unsigned char c) { return c > 0x20 && c != 0x7f && c != '#'; }) ||
        std::count(head.target.begin(), head.target.end(), '?') > 1)
        return false;
    auto question = head.target.find('?');
    // Decoded the way the routes see it, so that what is checked is what is routed.
    head.path = httplib::detail::decode_url(head.target.substr(0, question), false);
    if (question != std::string::npos)
        head.query = head.target.substr(question + 1);
    return true;
}

}  // namespace

std::optional<std::string_view> RequestHead::single(std::string_view name) const
{
    std::optional<std::string_view> found;
    for (const auto& [key, value] : headers) {
        if (!same_name(key, name))
            continue;
        if (found)
            return std::nullopt;
        found = value;
    }
    return found;
}

std::size_t RequestHead::count(std::string_view name) const
{
    return static_cast<std::size_t>(
        std::count_if(headers.begin(), headers.end(), [&](const auto& header) { return same_name(header.first, name); }));
}

std::optional<std::string> RequestHead::query_value(std::string_view name) const
{
    std::optional<std::string> found;
    std::string_view rest = query;
    while (!rest.empty()) {
        auto end = rest.find('&');
        auto pair = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        auto equals = pair.find('=');
        if (pair.substr(0, equals) != name)
            continue;
        if (found)
            return std::nullopt;
        found = equals == std::string_view::npos ? std::string()
                                                 : httplib::detail::decode_url(std::string(pair.substr(equals + 1)), true);
    }
    return found;
}

HeadStatus HeadScan::check_line(std::string_view line, bool complete)
{
    const bool request_line = lines_ == 0;
    if (is_cookie_line(line, request_line))
        return cookie_bytes_ + line.size() > kMaxCookieBytes ? HeadStatus::TooLarge : HeadStatus::Incomplete;
    if (line.size() > kMaxLineBytes)
        return request_line ? HeadStatus::TooLongTarget : HeadStatus::TooLarge;
    if (head_bytes_ + line.size() > kMaxHeadBytes)
        return HeadStatus::TooLarge;
    // A hundred tiny headers are refused as soon as they came.
    if (lines_ + (complete ? 1 : 0) > kMaxHeaderCount + 1)
        return HeadStatus::TooLarge;
    return HeadStatus::Incomplete;
}

HeadStatus HeadScan::advance(std::string_view received)
{
    if (size_ != 0)
        return HeadStatus::Complete;
    for (auto lf = received.find('\n', scanned_); lf != std::string_view::npos; lf = received.find('\n', lf + 1)) {
        // Every line of a head ends with CRLF: a LF without its CR can never become a valid head,
        // so it is refused now rather than when the deadline runs out.
        if (lf == 0 || received[lf - 1] != '\r')
            return HeadStatus::Malformed;
        const auto line = received.substr(line_start_, lf + 1 - line_start_);
        line_start_ = lf + 1;
        scanned_ = lf + 1;
        if (line.size() == kLineEnd.size() && lines_ > 0) {
            if (head_bytes_ + line.size() > kMaxHeadBytes)
                return HeadStatus::TooLarge;
            size_ = lf + 1;
            return HeadStatus::Complete;
        }
        if (auto status = check_line(line, true); status != HeadStatus::Incomplete)
            return status;
        (is_cookie_line(line, lines_ == 0) ? cookie_bytes_ : head_bytes_) += line.size();
        ++lines_;
    }
    scanned_ = received.size();
    return check_line(received.substr(line_start_), false);
}

ParsedHead parse_request_head(std::string_view head_bytes)
{
    ParsedHead parsed;
    auto& head = parsed.head;
    head.size = head_bytes.size();
    // The blank line's CRLF is left out: each line below is one ended by CRLF.
    std::string_view text = head_bytes.substr(0, head_bytes.size() - kLineEnd.size());
    bool request_line = true;
    while (!text.empty()) {
        const auto offset = head_bytes.size() - kLineEnd.size() - text.size();
        auto line_end = text.find(kLineEnd);
        auto line = text.substr(0, line_end);
        text.remove_prefix(line_end + kLineEnd.size());
        // A bare CR inside a line is read differently by different parsers: refuse it.
        if (line.find_first_of("\r\n") != std::string_view::npos) {
            parsed.status = HeadStatus::Malformed;
            return parsed;
        }
        if (request_line) {
            request_line = false;
            if (!parse_request_line(line, head)) {
                parsed.status = HeadStatus::Malformed;
                return parsed;
            }
            continue;
        }
        if (head.headers.size() == kMaxHeaderCount) {
            parsed.status = HeadStatus::TooLarge;
            return parsed;
        }
        auto colon = line.find(':');
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon)) || !is_field_value(line.substr(colon + 1))) {
            parsed.status = HeadStatus::Malformed;
            return parsed;
        }
        const auto name = line.substr(0, colon);
        if ((same_name(name, "Cookie") && head.count("Cookie") == 0) || same_name(name, "Accept-Encoding"))
            head.cut_lines.emplace_back(offset, line.size() + kLineEnd.size());
        head.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
    }
    parsed.status = HeadStatus::Complete;
    return parsed;
}

}  // namespace kelvarin::shell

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

ParsedHead parse_request_head(std::string_view received)
{
    ParsedHead parsed;
    auto bounded = received.substr(0, kMaxHeadBytes);
    auto end = bounded.find("\r\n\r\n");
    // Every line of a head ends with CRLF: a LF without its CR before the blank line can never
    // become a valid head, so it is refused now rather than when the deadline runs out.
    auto scanned = end == std::string_view::npos ? bounded : bounded.substr(0, end + 2);
    for (auto lf = scanned.find('\n'); lf != std::string_view::npos; lf = scanned.find('\n', lf + 1)) {
        if (lf == 0 || scanned[lf - 1] != '\r') {
            parsed.status = HeadStatus::Malformed;
            return parsed;
        }
    }
    if (end == std::string_view::npos) {
        // Count the lines seen so far too: a hundred tiny headers are refused as soon as they came.
        auto lines = static_cast<std::size_t>(std::count(bounded.begin(), bounded.end(), '\n'));
        parsed.status = received.size() >= kMaxHeadBytes || lines > kMaxHeaderCount + 1 ? HeadStatus::TooLarge
                                                                                         : HeadStatus::Incomplete;
        return parsed;
    }
    auto& head = parsed.head;
    head.size = end + 4;
    std::string_view text = bounded.substr(0, end + 2);
    bool request_line = true;
    while (!text.empty()) {
        auto line_end = text.find(kLineEnd);
        auto line = text.substr(0, line_end);
        text.remove_prefix(line_end + kLineEnd.size());
        // A bare LF or CR inside a line is read differently by different parsers: refuse it.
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
        head.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
    }
    parsed.status = HeadStatus::Complete;
    return parsed;
}

}  // namespace kelvarin::shell

#include "shell/bridge/bridge_admission.hpp"

#include "shell/bridge/bridge_session.hpp"

#include <charconv>
#include <fmt/format.h>

namespace kelvarin::shell {

namespace {

constexpr int kForbidden = 403;

// Headers whose value decides a check or the framing: sent twice, two parsers could each take
// another one, so a second copy is refused.
constexpr std::string_view kSingleHeaders[] = {"Host", "Origin", "Sec-Fetch-Site", "Cookie", "Content-Length",
                                               BridgeSession::kTokenHeader};

std::optional<std::size_t> parse_length(std::string_view text)
{
    std::size_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

RequestRoute route_of(std::string_view method, std::string_view path)
{
    if (method == "POST")
        return RequestRoute::Call;
    if (path == "/launch")
        return RequestRoute::Launch;
    if (path == "/events")
        return RequestRoute::EventStream;
    if (path.starts_with("/test/"))
        return RequestRoute::Call;
    return RequestRoute::Asset;
}

Admission admit(const RequestHead& head, const BridgeSession& session, std::uint16_t port)
{
    Admission admission;
    if (head.method != "GET" && head.method != "POST")
        return {405};
    for (auto name : kSingleHeaders) {
        if (head.count(name) > 1)
            return {400};
    }
    // The page never sends a chunked or compressed body; refusing them keeps the body cap
    // a count of the bytes that arrive.
    if (head.count("Transfer-Encoding") > 0)
        return {411};
    if (head.count("Content-Encoding") > 0)
        return {415};
    if (auto length = head.single("Content-Length")) {
        auto parsed = parse_length(*length);
        if (!parsed)
            return {400};
        if (*parsed > kMaxBodyBytes)
            return {413};
        admission.body_length = *parsed;
    }

    // A foreign Host is a page of another name that resolves here (DNS rebinding).
    if (head.single("Host") != fmt::format("127.0.0.1:{}", port))
        return {kForbidden};
    admission.route = route_of(head.method, head.path);
    if (admission.route == RequestRoute::Launch)
        return admission;
    if (!session.cookie_header_matches(head.single("Cookie").value_or("")))
        return {kForbidden};
    // Browsers send Origin on every POST, and on a GET only when it is cross-origin.
    const bool is_post = head.method == "POST";
    auto origin = head.single("Origin");
    if ((origin || is_post) && origin != fmt::format("http://127.0.0.1:{}", port))
        return {kForbidden};
    if (admission.route == RequestRoute::Asset)
        return admission;
    if (auto site = head.single("Sec-Fetch-Site"); site && *site != "same-origin")
        return {kForbidden};
    std::optional<std::string> token;
    if (admission.route == RequestRoute::EventStream)
        token = head.query_value(BridgeSession::kTokenQuery);
    else if (auto header = head.single(BridgeSession::kTokenHeader))
        token = std::string(*header);
    if (!token || !session.token_matches(*token))
        return {kForbidden};
    return admission;
}

}  // namespace kelvarin::shell

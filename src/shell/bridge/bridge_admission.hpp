#pragma once
// What the bridge decides from a request's head alone, before it keeps its body or gives it a
// thread: whether the request is from the page it launched, and where it goes. A refused
// request runs nothing and its connection is closed.

#include "shell/bridge/bridge_request_head.hpp"

#include <cstddef>
#include <cstdint>

namespace kelvarin::shell {

class BridgeSession;

// Bodies of calls are JSON arguments; the page never sends more.
inline constexpr std::size_t kMaxBodyBytes = 8 * 1024 * 1024;

enum class RequestRoute {
    Launch,        // GET /launch: its handler checks the launch secret
    Asset,         // a GET of the embedded front end
    EventStream,   // GET /events: long-lived, served apart from calls
    Call,          // every POST, and the GETs of the test seams
};

struct Admission {
    int refusal = 0;            // the status to answer and close with; 0 when admitted
    RequestRoute route = RequestRoute::Asset;
    std::size_t body_length = 0;
};

Admission admit(const RequestHead& head, const BridgeSession& session, std::uint16_t port);

// Where a request goes, from its method and its decoded path. Admission asks it of the head it
// parsed; the router asks it again of its own parse, and answers only a request whose route is
// the one its credentials were checked for.
RequestRoute route_of(std::string_view method, std::string_view path);

}  // namespace kelvarin::shell

#pragma once
// The page's side of the bridge, for suites that drive the running program over HTTP: opens the
// launch address as a browser would (keeping the cookie it sets and the token in the fragment
// of the address it redirects to) and calls commands with the cookie, the page's origin and
// the token.

#include "core/encoding/json.hpp"

#include <filesystem>

#include <httplib.h>
#include <memory>
#include <string>
#include <string_view>

namespace kelvarin::testing {

struct Launched {
    std::unique_ptr<httplib::Client> client;
    std::string cookie;   // "kelvarin_session_<port>=…"
    std::string origin;   // "http://127.0.0.1:<port>"
    std::string token;    // the page token of this launch
};

// Follows the single-use launch address; answers a client holding the session.
Launched open_launch_address(const std::string& address);

// "/events?token=…": the page's event stream, which carries the token as a query value.
std::string events_path(const Launched& page);

struct CommandReply {
    int status = 0;          // 200 for an answer, 400 for a rejection, 0 when nothing came back
    core::Json body;         // the answer, the AppError object or the rejection text
};

// The id an accepted start, retry or resume answers ("" and a test failure when it was refused).
std::string answered(const CommandReply& reply);

class BridgeSession {
public:
    // Opens the launch address.
    explicit BridgeSession(const std::string& launch_address);

    // POST /ipc/<command> with `arguments`.
    CommandReply invoke(std::string_view command, const core::Json& arguments = core::Json::object());
    // POST to another path of the bridge (the test seams under /test/), as the page.
    CommandReply post(const std::string& path, const core::Json& body = core::Json::object());

    const Launched& page() const { return page_; }

private:
    Launched page_;
};

// One call as `page`, on a connection of its own, so that a call waiting on a stopped share holds
// up none of the others; status 0 when nothing came back within `seconds`.
CommandReply invoke_apart(const Launched& page, std::string_view command, const core::Json& arguments, int seconds);

// The report of task attempt `id` as the report list gives it once it shows that attempt ended (the
// list gathers its reports from the stored ends a moment after they are stored); an empty object,
// and a test failure, when it had not within the patience.
core::Json ended_task_report(BridgeSession& page, const std::string& id);

// A text member of a listed entry, "" when it is absent or null.
std::string text_of(const core::Json& entry, const char* key);

// create_project as the new-project dialog sends it: a photo project shot on 2026-03-01, made in
// `parent`, its texts in simplified Chinese.
CommandReply create_photo_project(BridgeSession& page, std::string_view name, const std::filesystem::path& parent,
                                  std::string_view organization = "flat");

// The snapshot of the transfer task `id` (a file copy or an asset import) once the page's list of
// them shows it ended; null when it had not within two minutes.
core::Json wait_for_transfer_end(BridgeSession& page, const std::string& id);

}  // namespace kelvarin::testing

/*
 * Plays the page's part towards a running program on 127.0.0.1. Opening the launch address yields
 * a client, a cookie, an origin and a token, and every command sent afterwards carries the last
 * three as headers. Commands are POSTs whose HTTP status and parsed JSON body come back as one
 * reply, with status 0 when the connection gave nothing. The waiting helpers below build on that
 * by asking a list command again and again until the wanted entry has left its running states.
 */
#include "support/bridge_client.hpp"

#include "support/test_support.hpp"

#include <chrono>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kelvarin::testing {

Launched open_launch_address(const std::string& address)
{
    auto port = std::stoi(address.substr(address.rfind(':') + 1));
    auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
    auto res = client->Get(address.substr(address.find("/launch")));
    EXPECT_TRUE(res);
    if (!res)
        return {};
    EXPECT_EQ(res->status, 303);
    auto cookie = res->get_header_value("Set-Cookie");
    auto location = res->get_header_value("Location");
    constexpr std::string_view kFragment = "#kelvarin-token=";
    auto fragment = location.find(kFragment);
    EXPECT_NE(fragment, std::string::npos) << location;
    // EXPECT_NE lets the function go on, so a missing fragment is handled here too: npos plus the
    // length would wrap round and cut the text at a wrong place.
    auto token = fragment == std::string::npos ? std::string() : location.substr(fragment + kFragment.size());
    // Only the name and value before the first ';' go back in a Cookie header; the attributes
    // after it are for the browser. Without a ';' find gives npos and substr keeps the whole text.
    return {std::move(client), cookie.substr(0, cookie.find(';')), fmt::format("http://127.0.0.1:{}", port), token};
}

std::string events_path(const Launched& page) { return "/events?token=" + page.token; }

BridgeSession::BridgeSession(const std::string& launch_address) : page_(open_launch_address(launch_address)) {}

CommandReply BridgeSession::invoke(std::string_view command, const core::Json& arguments)
{
    return post("/ipc/" + std::string(command), arguments);
}

CommandReply BridgeSession::post(const std::string& path, const core::Json& body)
{
    // The client is null when the launch address gave no response, so every call then answers
    // status 0 instead of dereferencing it.
    if (!page_.client)
        return {};
    httplib::Headers headers = {{"Cookie", page_.cookie}, {"Origin", page_.origin}, {"X-Kelvarin-Token", page_.token}};
    auto res = page_.client->Post(path, headers, body.dump(), "application/json");
    if (!res)
        return {};
    // The last argument turns exceptions off: a body that is not JSON becomes a discarded value,
    // and the status still reaches the caller.
    return {res->status, core::Json::parse(res->body, nullptr, false)};
}

CommandReply invoke_apart(const Launched& page, std::string_view command, const core::Json& arguments, int seconds)
{
    const auto port = std::stoi(page.origin.substr(page.origin.rfind(':') + 1));
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(seconds);
    httplib::Headers headers = {{"Cookie", page.cookie}, {"Origin", page.origin}, {"X-Kelvarin-Token", page.token}};
    auto res = client.Post("/ipc/" + std::string(command), headers, arguments.dump(), "application/json");
    if (!res)
        return {};
    return {res->status, core::Json::parse(res->body, nullptr, false)};
}

std::string answered(const CommandReply& reply)
{
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.status == 200 ? reply.body.get<std::string>() : "";
}

core::Json ended_task_report(BridgeSession& page, const std::string& id)
{
    core::Json found = core::Json::object();
    const bool ended = eventually(
        [&] {
            // Binding the range to a member of the temporary reply keeps the whole reply alive
            // until the loop ends. A reply with nothing in it has a null body, which loops zero
            // times and leads to another ask.
            for (const auto& report : page.invoke("list_task_reports", {{"filter", core::Json::object()}}).body)
                if (report.value("attemptId", "") == id) {
                    // Kept before the state is judged, so that a timeout can print the last report
                    // seen.
                    found = report;
                    const auto state = report.value("state", "");
                    return state != "queued" && state != "copying" && state != "verifying" && state != "writingMhl";
                }
            return false;
        },
        kPatience, std::chrono::milliseconds(50));
    EXPECT_TRUE(ended) << "no ended report of " << id << ": " << found.dump();
    return found;
}

std::string text_of(const core::Json& entry, const char* key)
{
    auto it = entry.find(key);
    // Looked up by hand because value() throws when the member is there but null; its default
    // covers an absent key only.
    return it != entry.end() && it->is_string() ? it->get<std::string>() : "";
}

CommandReply create_photo_project(BridgeSession& page, std::string_view name, const std::filesystem::path& parent,
                                  std::string_view organization)
{
    return page.invoke("create_project", {{"input",
                                           {{"name", name},
                                            {"shootDate", "2026-03-01"},
                                            {"presetId", "builtin-photo"},
                                            {"ingestOrganization", organization},
                                            {"parentDir", parent.string()},
                                            {"lang", "zh-CN"}}}});
}

core::Json wait_for_transfer_end(BridgeSession& page, const std::string& id)
{
    core::Json ended;
    eventually(
        [&] {
            // The listed states are the running ones, so any other state ends the wait. A task not
            // listed yet leaves `ended` null and is asked for again.
            for (const auto& snapshot : page.invoke("list_transfer_tasks").body)
                if (snapshot.value("id", "") == id && snapshot.value("state", "") != "queued" &&
                    snapshot.value("state", "") != "copying" && snapshot.value("state", "") != "verifying")
                    ended = snapshot;
            return !ended.is_null();
        },
        std::chrono::minutes(2), std::chrono::milliseconds(10));
    return ended;
}

}  // namespace kelvarin::testing

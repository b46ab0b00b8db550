#include "support/bridge_client.hpp"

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
    return {std::move(client), cookie.substr(0, cookie.find(';')), fmt::format("http://127.0.0.1:{}", port)};
}

BridgeSession::BridgeSession(const std::string& launch_address) : page_(open_launch_address(launch_address))
{
    if (!page_.client)
        return;
    auto res = page_.client->Get("/bridge/token", {{"Cookie", page_.cookie}});
    EXPECT_TRUE(res && res->status == 200);
    if (res && res->status == 200)
        token_ = core::Json::parse(res->body)["token"];
}

CommandReply BridgeSession::invoke(std::string_view command, const core::Json& arguments)
{
    return post("/ipc/" + std::string(command), arguments);
}

CommandReply BridgeSession::post(const std::string& path, const core::Json& body)
{
    if (!page_.client)
        return {};
    httplib::Headers headers = {{"Cookie", page_.cookie}, {"Origin", page_.origin}, {"X-Kelvarin-Token", token_}};
    auto res = page_.client->Post(path, headers, body.dump(), "application/json");
    if (!res)
        return {};
    return {res->status, core::Json::parse(res->body, nullptr, false)};
}

}  // namespace kelvarin::testing

#pragma once
// A page's event stream on a running program, read on a thread of its own so a test can wait
// for the events the program sends (every stream receives every event).

#include "core/encoding/json.hpp"
#include "support/bridge_client.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kelvarin::testing {

class PageEvents {
public:
    // Opens GET /events with the page's session; returns once the stream said hello.
    explicit PageEvents(const Launched& page);
    ~PageEvents();
    PageEvents(const PageEvents&) = delete;
    PageEvents& operator=(const PageEvents&) = delete;

    // Waits until `count` events named `name` have arrived in all; answers their payloads in
    // order (fewer when the wait ran out).
    std::vector<core::Json> wait_for(std::string_view name, std::size_t count = 1,
                                     std::chrono::seconds limit = std::chrono::seconds(60));
    // The payloads of the events named `name` received so far.
    std::vector<core::Json> received(std::string_view name);

private:
    void read(const Launched& page);
    std::vector<core::Json> matching(std::string_view name) const;

    std::unique_ptr<httplib::Client> client_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::string pending_;                  // stream text not yet split into frames
    std::vector<core::Json> messages_;     // {"event", "payload"} of each named event
    bool open_ = false;
    bool stopping_ = false;
    std::thread reader_;
};

}  // namespace kelvarin::testing

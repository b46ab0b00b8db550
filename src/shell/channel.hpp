#pragma once
// A callback channel that the page passed as a command argument: the command sends JSON
// messages on it, and the page receives them in order with their index.

#include "core/encoding/json.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace kelvarin::shell {

class EventBus;

class Channel {
public:
    Channel(EventBus& bus, std::string id);

    const std::string& id() const { return state_->id; }
    // Thread-safe; copies of one channel share its message count.
    void send(const core::OrderedJson& message) const;

private:
    struct State {
        EventBus& bus;
        std::string id;
        std::mutex mutex;            // keeps index order and stream order the same
        std::uint64_t next_index = 0;
    };
    std::shared_ptr<State> state_;
};

}  // namespace kelvarin::shell

/*
 * Hands each channel message to the event bus under a lock that also takes the next index, from 0.
 */
#include "shell/channel.hpp"

#include "shell/event_bus.hpp"

namespace kelvarin::shell {

Channel::Channel(EventBus& bus, std::string id) : state_(std::make_shared<State>(bus, std::move(id))) {}

void Channel::send(const core::OrderedJson& message) const
{
    std::lock_guard lock(state_->mutex);
    state_->bus.send_channel(state_->id, state_->next_index++, message);
}

}  // namespace kelvarin::shell

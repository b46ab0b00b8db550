/*
 * Reads a server-sent event stream on a background thread, cuts it into frames and keeps the JSON
 * messages in order of arrival. The reader fills the shared state under the mutex and signals the
 * condition variable, on which the constructor waits for the hello and a test for its events.
 * Destruction sets the stop flag, stops the client and joins the reader.
 */
#include "support/page_events.hpp"

#include <stdexcept>

namespace kelvarin::testing {

PageEvents::PageEvents(const Launched& page)
{
    auto port = std::stoi(page.origin.substr(page.origin.rfind(':') + 1));
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port);
    // The program writes a keep-alive comment only every 15 s; a quiet stream is not a dead one.
    client_->set_read_timeout(std::chrono::seconds(60));
    reader_ = std::thread([this, cookie = page.cookie, origin = page.origin, token = page.token] {
        read({nullptr, cookie, origin, token});
    });
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, std::chrono::seconds(60), [&] { return open_; }))
        throw std::runtime_error("the event stream did not open");
}

PageEvents::~PageEvents()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    client_->stop();
    reader_.join();
}

void PageEvents::read(const Launched& page)
{
    httplib::Headers headers = {{"Cookie", page.cookie}, {"Origin", page.origin}};
    client_->Get(events_path(page), headers, [this](const char* data, std::size_t length) {
        std::lock_guard lock(mutex_);
        pending_.append(data, length);
        // A chunk may end in mid-frame: "event: hello\n\ndata: {" yields one frame and leaves
        // "data: {" for the next chunk.
        for (auto end = pending_.find("\n\n"); end != std::string::npos; end = pending_.find("\n\n")) {
            std::string frame = pending_.substr(0, end);
            pending_.erase(0, end + 2);
            if (frame.find("event: hello") != std::string::npos)
                open_ = true;
            auto data_at = frame.find("data: ");
            if (data_at == std::string::npos)
                continue;
            auto line = frame.substr(data_at + 6, frame.find('\n', data_at) - data_at - 6);
            // Exceptions are off, so malformed text gives a discarded value, which is no object
            // and is skipped.
            auto message = core::Json::parse(line, nullptr, false);
            if (message.is_object() && message.contains("event"))
                messages_.push_back(std::move(message));
        }
        arrived_.notify_all();
        // Returning false makes the client abandon the request.
        return !stopping_;
    });
    std::lock_guard lock(mutex_);
    open_ = true;   // the stream ended: a waiting constructor goes on, and the waits find nothing
    arrived_.notify_all();
}

// The caller must hold mutex_; locking here would deadlock wait_for() and received().
std::vector<core::Json> PageEvents::matching(std::string_view name) const
{
    std::vector<core::Json> payloads;
    for (const auto& message : messages_)
        if (message["event"] == name)
            payloads.push_back(message.value("payload", core::Json()));
    return payloads;
}

std::vector<core::Json> PageEvents::wait_for(std::string_view name, std::size_t count, std::chrono::seconds limit)
{
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, limit, [&] { return matching(name).size() >= count; });
    return matching(name);
}

std::vector<core::Json> PageEvents::received(std::string_view name)
{
    std::lock_guard lock(mutex_);
    return matching(name);
}

}  // namespace kelvarin::testing

/*
 * Answers each GET on a background thread from a map that tests fill while it runs, counting
 * requests by path. The test's thread and the handlers share both maps under one mutex. The
 * constructor returns only once the loop runs, and the destructor stops the loop before joining
 * its thread.
 */
#include "support/update_server.hpp"

#include <chrono>

namespace kelvarin::testing {

UpdateServer::UpdateServer(const SelfSignedTls& tls) : server_(tls.certificate.c_str(), tls.private_key.c_str())
{
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        Response planned;
        {
            std::lock_guard lock(mutex_);
            // Counted before the lookup, so a path answered with 404 counts too.
            ++requests_[request.path];
            auto it = responses_.find(request.path);
            if (it == responses_.end()) {
                response.status = 404;
                return;
            }
            planned = it->second;
        }
        // Runs without the lock, so the hook may call serve() or requests(); what it serves counts
        // from the next request, as this answer is already copied.
        if (planned.before)
            planned.before();
        response.status = planned.status;
        if (planned.announce_length) {
            response.set_content(planned.body, "application/octet-stream");
            return;
        }
        // Sent in pieces of at most 4096 bytes: a 10000-byte body leaves as 4096, 4096 and 1808.
        // The shared pointer keeps the body alive after this handler returns.
        auto body = std::make_shared<std::string>(planned.body);
        response.set_chunked_content_provider("application/octet-stream",
                                              [body](std::size_t offset, httplib::DataSink& sink) {
                                                  const auto piece = std::min<std::size_t>(4096, body->size() - offset);
                                                  sink.write(body->data() + offset, piece);
                                                  if (offset + piece == body->size())
                                                      sink.done();
                                                  return true;
                                              });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // The socket already listens; waiting for the loop keeps stop() from coming before it.
    while (!server_.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

UpdateServer::~UpdateServer()
{
    server_.stop();
    thread_.join();
}

std::string UpdateServer::url(std::string_view path) const
{
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void UpdateServer::serve(const std::string& path, Response response)
{
    std::lock_guard lock(mutex_);
    responses_[path] = std::move(response);
}

int UpdateServer::requests(const std::string& path)
{
    std::lock_guard lock(mutex_);
    return requests_[path];
}

}  // namespace kelvarin::testing

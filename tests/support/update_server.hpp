#pragma once
// An HTTPS server in the test process, on a free loopback port with a self-signed certificate,
// answering what the test put under each path: release manifests and update packages.

#include "support/self_signed_tls.hpp"

#include <httplib.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace kelvarin::testing {

class UpdateServer {
public:
    struct Response {
        std::string body;
        int status = 200;
        bool announce_length = true;
        std::function<void()> before = {};   // runs when the response is asked for
    };

    explicit UpdateServer(const SelfSignedTls& tls);
    ~UpdateServer();

    std::string url(std::string_view path) const;
    void serve(const std::string& path, Response response);
    int requests(const std::string& path);

private:
    httplib::SSLServer server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::map<std::string, Response> responses_;
    std::map<std::string, int> requests_;
};

}  // namespace kelvarin::testing

/*
 * Serves the page over loopback HTTP and carries its calls into the program. A browser trades a
 * launch secret for the session cookie, fetches the page token, and then posts commands to /ipc/,
 * where the body goes to the plugin or the built-in registry and the answer returns as JSON.
 * Events travel the other way, from the application's event bus through /events. One pre-routing
 * handler checks requests before a route runs. start must come before new_launch_address, which
 * needs the bound port, and stop closes the bus before it joins the listener.
 */
#include "shell/bridge_server.hpp"

#include "commands/registry.hpp"
#include "core/fs/atomic_replace.hpp"
#include "core/log.hpp"
#include "shell/application.hpp"
#include "shell/content_security_policy.hpp"
#include "shell/plugin_commands.hpp"
#include "shell/test_seams.hpp"

#include <charconv>
#include <fmt/format.h>
#include <fstream>
#include <future>
#include <httplib.h>

namespace kelvarin::shell {

namespace {

constexpr std::size_t kMaxRequestBytes = 8 * 1024 * 1024;
// Each open event stream keeps one server thread; IPC calls wait on theirs until answered.
constexpr std::size_t kServerThreads = 64;
constexpr auto kKeepAliveInterval = std::chrono::seconds(15);
constexpr std::string_view kPortFile = "bridge-port";

// The session checks and the launch route share this answer, which does not tell which check
// refused.
void forbid(httplib::Response& res)
{
    res.status = 403;
    res.set_content("Forbidden", "text/plain");
}

void send_json(httplib::Response& res, int status, const core::OrderedJson& value)
{
    res.status = status;
    res.set_content(core::to_compact_json(value), "application/json");
}

void answer_command(httplib::Response& res, const commands::CommandAnswer& answer)
{
    send_json(res, answer.ok ? 200 : 400, answer.value);
}

// The whole text must be a decimal number that fits 64 bits: "12" gives 12, while "", "-1", "12a"
// and an overflowing value give nothing.
std::optional<std::uint64_t> parse_sequence(std::string_view text)
{
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

BridgeServer::BridgeServer(Application& app, commands::CommandRegistry& registry, PluginCommands& plugins)
    : app_(app), registry_(registry), plugins_(plugins), server_(std::make_unique<httplib::Server>())
{
}

// Defined here because deleting server_ needs the complete httplib::Server, which the header only
// declares. A std::thread destroyed while joinable ends the process, hence the stop.
BridgeServer::~BridgeServer() { stop(); }

Result<void> BridgeServer::start(std::optional<std::uint16_t> preferred_port)
{
    // httplib takes ownership of the pool returned here.
    server_->new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    server_->set_payload_max_length(kMaxRequestBytes);
    install_routes();
    int port = -1;
    if (preferred_port && *preferred_port != 0 && server_->bind_to_port("127.0.0.1", *preferred_port))
        port = *preferred_port;
    else
        port = server_->bind_to_any_port("127.0.0.1");
    if (port <= 0)
        return AppError::other("the bridge could not listen on 127.0.0.1");
    // Set before the listener thread starts, because the request checks compare Host and Origin
    // with it.
    port_ = static_cast<std::uint16_t>(port);
    listener_ = std::thread([this] { server_->listen_after_bind(); });
    return {};
}

std::string BridgeServer::new_launch_address()
{
    return fmt::format("http://127.0.0.1:{}/launch?secret={}", port_, session_.issue_launch_secret());
}

void BridgeServer::stop()
{
    // Handlers of /events may be sleeping in next_batch for up to 15 seconds; closing the bus
    // wakes them, so the join below need not wait that out.
    app_.events().close();
    if (server_)
        server_->stop();
    if (listener_.joinable())
        listener_.join();
}

void BridgeServer::install_routes()
{
    auto& server = *server_;

    // Every request passes here first. Nothing is run for a request that fails a check.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        using httplib::Server;
        // Built per request: the routes are installed before the port is bound, when port_ is
        // still 0.
        const auto origin = fmt::format("http://127.0.0.1:{}", port_);
        // This also turns away HEAD, which httplib would route like GET, and the OPTIONS preflight
        // of a cross-origin call.
        if (req.method != "GET" && req.method != "POST") {
            res.status = 405;
            return Server::HandlerResponse::Handled;
        }
        // A foreign Host is a page of another name that resolves here (DNS rebinding).
        if (req.get_header_value("Host") != fmt::format("127.0.0.1:{}", port_)) {
            forbid(res);
            return Server::HandlerResponse::Handled;
        }
        // The browser has no cookie yet at this point; the launch route checks the secret instead.
        if (req.path == "/launch" && req.method == "GET")
            return Server::HandlerResponse::Unhandled;
        if (!session_.cookie_header_matches(req.get_header_value("Cookie"))) {
            forbid(res);
            return Server::HandlerResponse::Handled;
        }
        // Browsers send Origin on every POST, and on a GET only when it is cross-origin.
        bool is_post = req.method == "POST";
        // A missing Origin reads as an empty string, so a POST without one is refused while a GET
        // without one goes on.
        if (req.has_header("Origin") || is_post) {
            if (req.get_header_value("Origin") != origin) {
                forbid(res);
                return Server::HandlerResponse::Handled;
            }
        }
        // Checked only when present, since not every browser sends it. Other GETs are left out
        // because a page opened from the address bar carries "none".
        if (req.has_header("Sec-Fetch-Site") && (is_post || req.path == "/events" || req.path == "/bridge/token")) {
            if (req.get_header_value("Sec-Fetch-Site") != "same-origin") {
                forbid(res);
                return Server::HandlerResponse::Handled;
            }
        }
        // The token is asked of POSTs only: the page first has to fetch it with a GET to
        // /bridge/token.
        if (is_post && !session_.token_matches(req.get_header_value(std::string(BridgeSession::kTokenHeader).c_str()))) {
            forbid(res);
            return Server::HandlerResponse::Handled;
        }
        return Server::HandlerResponse::Unhandled;
    });

    server.Get("/launch", [this](const httplib::Request& req, httplib::Response& res) {
        if (!session_.consume_launch_secret(req.get_param_value("secret"))) {
            forbid(res);
            return;
        }
        res.set_header("Set-Cookie", session_.set_cookie_header());
        res.set_header("Cache-Control", "no-store");
        res.set_header("Referrer-Policy", "no-referrer");
        // 303 makes the browser follow with a GET, which moves it off the address that holds the
        // secret.
        res.set_redirect("/index.html", 303);
    });

    server.Get("/bridge.js", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-cache");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_content(std::string(bridge_script()), "text/javascript");
    });

    server.Get("/bridge/token", [this](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        send_json(res, 200, {{"token", session_.page_token()}});
    });

    server.Get("/events", [this](const httplib::Request& req, httplib::Response& res) {
        // EventSource sends the header when it reconnects by itself; a script cannot set headers
        // on a new one, so the query parameter serves there. An unreadable value starts the stream
        // at the next message.
        auto last = req.has_header("Last-Event-ID") ? req.get_header_value("Last-Event-ID")
                                                    : req.get_param_value("lastEventId");
        auto stream = app_.events().open_stream(parse_sequence(last));
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Accel-Buffering", "no");
        // The last callback below runs when the connection ends, long after this handler returned,
        // so it captures the bus pointer and the stream id by value.
        auto* bus = &app_.events();
        res.set_chunked_content_provider(
            "text/event-stream",
            [stream](std::size_t, httplib::DataSink& sink) {
                auto batch = stream->next_batch(std::chrono::duration_cast<std::chrono::milliseconds>(kKeepAliveInterval));
                // Returning false from the provider ends the connection; returning true makes
                // httplib call it again for the next batch.
                if (batch.closed)
                    return false;
                if (batch.frames.empty()) {
                    // A line that starts with a colon is a comment in an event stream, so the page
                    // sees no event.
                    static constexpr std::string_view kKeepAlive = ": keep-alive\n\n";
                    return sink.write(kKeepAlive.data(), kKeepAlive.size());
                }
                for (const auto& frame : batch.frames) {
                    if (!sink.write(frame.data(), frame.size()))
                        return false;
                }
                // Reached only once the whole batch is written; a subscribe call waiting on one of
                // its confirmations returns after this.
                stream->written(batch);
                return true;
            },
            [bus, id = stream->id()](bool) { bus->close_stream(id); });
    });

    server.Post("/events/subscribe", [this](const httplib::Request& req, httplib::Response& res) {
        // The lambda gives TRY a function to return from, so the first failing step lands in
        // subscribed and becomes a 400. The subscribe call blocks this thread until the stream's
        // own thread has written the confirmation.
        auto subscribed = [&]() -> Result<std::string> {
            auto body = TRY(core::parse_json_strict(req.body));
            auto args = TRY(core::JsonObjectReader::of(body, "a subscription"));
            auto stream_id = TRY(args.required<std::string>("streamId"));
            auto event = TRY(args.required<std::string>("event"));
            return app_.events().subscribe(stream_id, event);
        }();
        if (subscribed.is_error()) {
            send_json(res, 400, subscribed.error().message());
            return;
        }
        send_json(res, 200, {{"subscriptionId", *subscribed}});
    });

#ifdef KELVARIN_TEST_HOOKS
    install_test_seams(app_, server);
#endif

    server.Post(R"(/ipc/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
        std::string command = req.matches[1];
        auto arguments = req.body.empty() ? Result<core::Json>(core::Json::object())
                                          : core::parse_json_strict(req.body);
        if (arguments.is_error()) {
            answer_command(res, commands::CommandAnswer::rejection("the IPC call's body is not JSON: " +
                                                                   arguments.error().details()));
            return;
        }
        // The promise lives on this stack frame, and get() below keeps the frame in place until
        // respond is called, from this thread or another. A command must answer exactly once:
        // without an answer this server thread stays blocked.
        std::promise<commands::CommandAnswer> answered;
        auto answer = answered.get_future();
        auto respond = [&answered](commands::CommandAnswer a) { answered.set_value(std::move(a)); };
        if (PluginCommands::is_plugin_command(command))
            plugins_.dispatch(command, arguments.release_value(), respond);
        else
            registry_.dispatch(command, arguments.release_value(), respond);
        answer_command(res, answer.get());
    });

    // The embedded front end; any other path gets the page (the interface routes in the hash).
    server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        auto served = app_.assets().serve(req.path);
        if (served.is_error()) {
            res.status = 500;
            res.set_content(served.error().message(), "text/plain");
            return;
        }
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Referrer-Policy", "no-referrer");
        if (served->content_type == "text/html") {
            // Computed for the key of the asset served rather than for req.path, since one page
            // can answer many paths.
            res.set_header("Content-Security-Policy", content_security_policy(app_.assets(), served->key));
            res.set_header("Cache-Control", "no-cache");
        }
        res.set_content(std::move(served->body), std::string(served->content_type));
    });
}

std::optional<std::uint16_t> read_bridge_port(const std::filesystem::path& data_directory)
{
    std::ifstream in(data_directory / kPortFile);
    std::string text;
    if (!std::getline(in, text))
        return std::nullopt;
    auto port = parse_sequence(text);
    // Compared at full width before narrowing: 70000 cut to 16 bits would pass as port 4464.
    if (!port || *port == 0 || *port > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(*port);
}

Result<void> write_bridge_port(const std::filesystem::path& data_directory, std::uint16_t port)
{
    return core::atomic_write_with_fixed_parent(data_directory / kPortFile, fmt::format("{}\n", port), "桥接端口文件");
}

}  // namespace kelvarin::shell

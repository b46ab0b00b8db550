#include "shell/bridge/bridge_server.hpp"

#include "commands/registry/registry.hpp"
#include "core/encoding/json_members.hpp"
#include "core/fs/atomic_replace.hpp"
#include "core/log.hpp"
#include "shell/application.hpp"
#include "shell/bridge/buffered_request_stream.hpp"
#include "shell/bridge/content_security_policy.hpp"
#include "shell/bridge/pending_answer.hpp"
#include "shell/bridge/spent_launch_page.hpp"
#include "shell/plugins/plugin_commands.hpp"
#include "shell/test_seams.hpp"

#include <charconv>
#include <fmt/format.h>
#include <fstream>
#include <httplib.h>
#include <mutex>
#include <shared_mutex>
#include <variant>

namespace kelvarin::shell {

namespace {

// Calls are short and only the launched page's reach this pool; event streams have their own.
constexpr std::size_t kCallThreads = 32;
// The event bus keeps at most kMaxOpenStreams open (closing the oldest), so these threads are
// never all taken for long.
constexpr std::size_t kStreamThreads = 2 * kMaxOpenStreams;
constexpr auto kKeepAliveInterval = std::chrono::seconds(15);
constexpr std::string_view kPortFile = "bridge-port";
// The fragment of the page address that carries the launch's page token to the page's
// bootstrap, which keeps it in the origin's session storage: a fragment is never sent to a
// server, nor in a Referer.
constexpr std::string_view kTokenFragment = "kelvarin-token=";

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

int status_of(const commands::CommandAnswer& answer) { return answer.ok ? 200 : 400; }

}  // namespace

// A command's answer as the call's response carries it: its text, or the writer of its pieces.
struct WrittenAnswer {
    int status = 200;
    std::string body;
    std::optional<commands::PiecewiseText> pieces;
};

namespace {

WrittenAnswer written_answer(commands::CommandAnswer&& answer)
{
    const int status = status_of(answer);
    if (answer.pieces)
        return {status, {}, std::move(answer.pieces)};
    return {status, commands::sent_text(std::move(answer)), std::nullopt};
}

void send_answer(httplib::Response& res, WrittenAnswer&& answer)
{
    res.status = answer.status;
    if (!answer.pieces) {
        // Moved, not copied: a large answer's text is held once.
        res.body = std::move(answer.body);
        res.set_header("Content-Type", "application/json");
        return;
    }
    // Written into the connection as it takes the pieces, on the thread that writes the response.
    // The whole text is one call: a second call would mean fewer bytes came than announced.
    res.set_content_provider(answer.pieces->length, "application/json",
                             [write = std::move(answer.pieces->write)](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 return offset == 0 && write([&sink](std::string_view piece) {
                                            return sink.write(piece.data(), piece.size());
                                        });
                             });
}

void answer_command(httplib::Response& res, commands::CommandAnswer answer)
{
    send_answer(res, written_answer(std::move(answer)));
}

std::optional<std::uint64_t> parse_sequence(std::string_view text)
{
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

// httplib's routes and answer writer, fed one whole, admitted request at a time by the front
// reader instead of reading sockets itself.
class BridgeRouter : public httplib::Server {
public:
    // httplib ends content providers once its listening socket is gone; this server has none of
    // its own, so it is marked as listening for as long as the bridge is.
    void set_serving(bool serving) { svr_sock_ = serving ? kServingMark : INVALID_SOCKET; }

    // Answers the request admitted for `route`; `closed` tells whether the client asked to close
    // the connection.
    bool answer(httplib::Stream& stream, RequestRoute route, bool& closed)
    {
        admitted_ = route;
        bool answered = process_request(stream, false, closed, nullptr);
        admitted_.reset();
        return answered;
    }

    // httplib parses the request again on its own: a request whose route by that parse is not
    // the one admission checked the credentials for is refused before any handler runs.
    void refuse_other_routes()
    {
        set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
            if (admitted_ && route_of(req.method, req.path) == *admitted_)
                return HandlerResponse::Unhandled;
            forbid(res);
            return HandlerResponse::Handled;
        });
    }

private:
    static constexpr socket_t kServingMark = 0;
    // The route admitted for the request this thread answers.
    static thread_local std::optional<RequestRoute> admitted_;
};

thread_local std::optional<RequestRoute> BridgeRouter::admitted_;

namespace {

// The call a thread of the pool reads, for the handler of commands. A request is read twice when
// its command does not answer at once: the first pass dispatches the command, leaves its answer
// pending and writes nothing; the second, once the answer has come, reads the same request again
// and answers it, so that httplib writes every answer the one way it writes any.
struct CallPass {
    WrittenAnswer* answer = nullptr;   // the second pass: the command's answer, taken by its route
    BufferedRequestStream* stream = nullptr;
    std::shared_ptr<PendingAnswer> pending;             // set by a first pass that left it pending
};

thread_local CallPass* current_pass = nullptr;

}  // namespace

struct BridgeServer::LateAnswers {
    // Answers arriving together hand themselves on side by side; only the bridge going away
    // waits for them all.
    std::shared_mutex mutex;
    // Null once the bridge is going away: a late answer is then dropped with its connection.
    BridgeServer* server = nullptr;
};

BridgeServer::BridgeServer(Application& app, commands::CommandRegistry& registry, PluginCommands& plugins)
    : app_(app), registry_(registry), plugins_(plugins), router_(std::make_unique<BridgeRouter>()),
      late_answers_(std::make_shared<LateAnswers>()),
      listener_([this](const RequestHead& head) { return admit(head, *session_, port_); },
                [this](BridgeListener::Request request) {
                    auto held = std::make_shared<BridgeListener::Request>(std::move(request));
                    auto& pool = held->route == RequestRoute::EventStream ? streams_ : calls_;
                    pool.submit([this, held] { serve(held, nullptr); });
                }),
      calls_("kelvarin-calls", kCallThreads), streams_("kelvarin-events", kStreamThreads)
{
    late_answers_->server = this;
}

BridgeServer::~BridgeServer()
{
    {
        std::lock_guard lock(late_answers_->mutex);
        late_answers_->server = nullptr;
    }
    stop();
}

Result<void> BridgeServer::start(std::optional<std::uint16_t> preferred_port)
{
    install_routes();
    router_->set_payload_max_length(kMaxBodyBytes);
    auto port = listener_.listen(preferred_port);
    if (port.is_error())
        return AppError::other("the bridge could not listen on 127.0.0.1: " + port.error().message());
    port_ = *port;
    preferred_port_taken_ = preferred_port && *preferred_port != 0 && *preferred_port != port_;
    session_ = std::make_unique<BridgeSession>(port_);
    router_->set_serving(true);
    return listener_.start();
}

std::string BridgeServer::new_launch_address()
{
    return fmt::format("http://127.0.0.1:{}/launch?secret={}", port_, session_->issue_launch_secret());
}

void BridgeServer::stop()
{
    app_.events().close();
    listener_.stop();
    router_->set_serving(false);
}

void BridgeServer::serve(const std::shared_ptr<BridgeListener::Request>& request, WrittenAnswer* answer)
{
    BufferedRequestStream stream(request->socket.get(), request->bytes);
    CallPass pass{answer, &stream, nullptr};
    current_pass = &pass;
    bool closed = false;
    bool answered = router_->answer(stream, request->route, closed);
    current_pass = nullptr;
    if (pass.pending) {
        // The connection waits with the command, holding no thread; the answer is written on a
        // thread of the pool, never on the main thread or an executor's that brings it. It is
        // turned into its text here, so that the thread that built the answer's values also
        // frees them, and the pool's thread has only the text (or its pieces' writer) to write.
        pass.pending->on_arrival([late = late_answers_, request](commands::CommandAnswer answer) {
            WrittenAnswer written = written_answer(std::move(answer));
            std::shared_lock lock(late->mutex);
            if (late->server) {
                late->server->calls_.submit([server = late->server, request, written = std::move(written)]() mutable {
                    server->serve(request, &written);
                });
            }
        });
        return;
    }
    // An event stream's answer ends only when the stream does; nothing follows on it.
    if (answered && !closed && request->route != RequestRoute::EventStream) {
        // Every route but the launch checked the page's cookie at least.
        listener_.keep_alive(std::move(request->socket), std::move(request->leftover),
                             request->route != RequestRoute::Launch);
    }
}

void BridgeServer::install_routes()
{
    auto& server = *router_;
    router_->refuse_other_routes();

    server.Get("/launch", [this](const httplib::Request& req, httplib::Response& res) {
        auto token = session_->consume_launch_secret(req.get_param_value("secret"));
        if (!token) {
            // Still refused, and nothing set: the page only tells how to get a fresh address.
            res.status = 403;
            res.set_header("Cache-Control", "no-store");
            res.set_header("Content-Security-Policy", "default-src 'none'");
            res.set_header("X-Content-Type-Options", "nosniff");
            res.set_content(spent_launch_page(req.get_header_value("Accept-Language")), "text/html; charset=utf-8");
            return;
        }
        res.set_header("Set-Cookie", session_->set_cookie_header());
        res.set_header("Cache-Control", "no-store");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_redirect(fmt::format("/index.html#{}{}", kTokenFragment, *token), 303);
    });

    server.Get("/bridge.js", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-cache");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_content(std::string(bridge_script()), "text/javascript");
    });

    server.Get("/events", [this](const httplib::Request& req, httplib::Response& res) {
        auto last = req.has_header("Last-Event-ID") ? req.get_header_value("Last-Event-ID")
                                                    : req.get_param_value("lastEventId");
        auto stream = app_.events().open_stream(parse_sequence(last));
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Accel-Buffering", "no");
        auto* bus = &app_.events();
        res.set_chunked_content_provider(
            "text/event-stream",
            [stream](std::size_t, httplib::DataSink& sink) {
                auto batch = stream->next_batch(std::chrono::duration_cast<std::chrono::milliseconds>(kKeepAliveInterval));
                if (batch.closed)
                    return false;
                if (batch.frames.empty()) {
                    static constexpr std::string_view kKeepAlive = ": keep-alive\n\n";
                    return sink.write(kKeepAlive.data(), kKeepAlive.size());
                }
                for (const auto& frame : batch.frames) {
                    if (!sink.write(frame.data(), frame.size()))
                        return false;
                }
                stream->written(batch);
                return true;
            },
            [bus, id = stream->id()](bool) { bus->close_stream(id); });
    });

    server.Post("/events/subscribe", [this](const httplib::Request& req, httplib::Response& res) {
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
        auto* pass = current_pass;
        if (pass->answer) {
            send_answer(res, std::move(*pass->answer));
            return;
        }
        std::string command = req.matches[1];
        auto parsed = req.body.empty() ? std::variant<core::Json, core::MemberRefusal>(core::Json::object())
                                       : core::parse_json_members_strict(req.body);
        if (auto* refusal = std::get_if<core::MemberRefusal>(&parsed)) {
            // A key given twice inside an argument is that argument's reading failing.
            auto text = refusal->member
                            ? commands::invalid_args_text(command, *refusal->member, refusal->error.details())
                            : "the IPC call's body is not JSON: " + refusal->error.details();
            answer_command(res, commands::CommandAnswer::rejection(std::move(text)));
            return;
        }
        auto& arguments = std::get<core::Json>(parsed);
        auto pending = std::make_shared<PendingAnswer>();
        auto respond = [pending](commands::CommandAnswer a) { pending->arrive(std::move(a)); };
        if (PluginCommands::is_plugin_command(command))
            plugins_.dispatch(command, std::move(arguments), respond);
        else
            registry_.dispatch(command, std::move(arguments), respond);
        if (auto answer = pending->take()) {
            answer_command(res, std::move(*answer));
            return;
        }
        pass->pending = std::move(pending);
        pass->stream->discard_writes();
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
    if (!port || *port == 0 || *port > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(*port);
}

Result<void> write_bridge_port(const std::filesystem::path& data_directory, std::uint16_t port)
{
    return core::atomic_write_with_fixed_parent(data_directory / kPortFile, fmt::format("{}\n", port), "桥接端口文件");
}

}  // namespace kelvarin::shell

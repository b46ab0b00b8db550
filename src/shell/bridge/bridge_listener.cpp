#include "shell/bridge/bridge_listener.hpp"

#include "core/log.hpp"
#include "platform/descriptor_limit.hpp"
#include "platform/loopback_peer.hpp"
#include "platform/thread_name.hpp"

#include <algorithm>
#include <array>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace kelvarin::shell {

namespace {

// A checked request's body comes from the page over loopback: this is generous.
constexpr auto kBodyDeadline = std::chrono::seconds(30);
// After a refusal, what the client still sends is read and dropped for a moment, so that the
// answer is not lost to a reset; then the connection is closed regardless.
constexpr auto kLingerDeadline = std::chrono::seconds(2);
constexpr std::size_t kMaxLingerBytes = 256 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;
// How long new connections are left in the kernel's queue when the process has no descriptor for
// them and no silent connection to close.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// The listening socket, the wake-up pipe and the watch over the silent connections come first
// among the polled descriptors.
constexpr std::size_t kFixedPolls = 3;
// One byte past the largest head: a head that reaches it has gone past one of its bounds and is
// refused, never read as a client's close.
constexpr std::size_t kMaxReceivedHead = kMaxHeadBytes + kMaxCookieBytes + 1;

std::string_view reason_of(int status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

Result<platform::UniqueFd> listen_on(std::uint16_t port)
{
    platform::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.valid())
        return AppError::io(errno);
    int on = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket.get(), SOMAXCONN) != 0)
        return AppError::io(errno);
    return socket;
}

std::uint16_t bound_port(int socket)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

}  // namespace

std::size_t max_silent_connections()
{
    return std::clamp<std::size_t>(platform::descriptor_limit() / 8, kMaxRequestsArriving, platform::kWantedDescriptors / 8);
}

namespace {

// A test build may lengthen it, so that a journey slow to load a page on a busy machine can still
// tell a call kept waiting behind silent connections from one answered at once.
std::chrono::seconds head_deadline()
{
#ifdef KELVARIN_TEST_HOOKS
    if (const char* seconds = std::getenv("KELVARIN_TEST_BRIDGE_HEAD_SECONDS"))
        return std::chrono::seconds(std::strtoll(seconds, nullptr, 10));
#endif
    return kHeadDeadline;
}

bool out_of_descriptors(int error) { return error == EMFILE || error == ENFILE; }

}  // namespace

BridgeListener::BridgeListener(Admit admit, Dispatch dispatch)
    : admit_(std::move(admit)), dispatch_(std::move(dispatch)), head_deadline_(head_deadline()),
      max_silent_(max_silent_connections())
{
}

BridgeListener::~BridgeListener() { stop(); }

Result<std::uint16_t> BridgeListener::listen(std::optional<std::uint16_t> preferred)
{
    auto listening = preferred && *preferred != 0 ? listen_on(*preferred) : listen_on(0);
    if (listening.is_error())
        listening = listen_on(0);
    listening_ = TRY(std::move(listening));
    return bound_port(listening_.get());
}

Result<void> BridgeListener::start()
{
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return AppError::io(errno);
    wake_read_.reset(wake[0]);
    wake_write_.reset(wake[1]);
    silent_watch_.reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!silent_watch_.valid())
        return AppError::io(errno);
    thread_ = std::thread([this] { run(); });
    return {};
}

void BridgeListener::keep_alive(platform::UniqueFd socket, std::string leftover, bool the_pages)
{
    std::lock_guard lock(returned_mutex_);
    if (stopping_)
        return;
    returned_.push_back({std::move(socket), std::move(leftover), the_pages});
    (void)!::write(wake_write_.get(), "k", 1);
}

void BridgeListener::stop()
{
    {
        std::lock_guard lock(returned_mutex_);
        if (stopping_)
            return;
        stopping_ = true;
        returned_.clear();
        if (wake_write_.valid())
            (void)!::write(wake_write_.get(), "s", 1);
    }
    if (thread_.joinable())
        thread_.join();
    silent_sockets_.clear();
    silent_.clear();
    arriving_.clear();
    listening_.reset();
}

void BridgeListener::run()
{
    platform::set_current_thread_name("kelvarin-bridge");
    std::vector<pollfd> fds;
    std::vector<Place> polled;
    std::array<epoll_event, kMaxRequestsArriving> events;
    for (;;) {
        {
            std::lock_guard lock(returned_mutex_);
            if (stopping_)
                return;
            while (!returned_.empty()) {
                auto returned = std::move(returned_.front());
                returned_.pop_front();
                add(std::move(returned.socket), std::move(returned.leftover), returned.the_pages);
            }
        }
        auto now = Clock::now();
        const bool accepting = now >= accept_again_;
        fds.assign({{listening_.get(), static_cast<short>(accepting ? POLLIN : 0), 0},
                    {wake_read_.get(), POLLIN, 0},
                    {silent_watch_.get(), POLLIN, 0}});
        polled.clear();
        auto next_deadline = accepting ? now + head_deadline_ : accept_again_;
        if (!silent_.empty())
            next_deadline = std::min(next_deadline, silent_.front().deadline);
        for (auto it = arriving_.begin(); it != arriving_.end(); ++it) {
            fds.push_back({it->socket.get(), POLLIN, 0});
            polled.push_back(it);
            next_deadline = std::min(next_deadline, it->deadline);
        }
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_deadline - now).count() + 1;
        int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(wait, 0)));
        if (ready < 0 && errno != EINTR)
            return;
        if (fds[1].revents != 0) {
            char drained[64];
            while (::read(wake_read_.get(), drained, sizeof drained) > 0) {
            }
        }
        for (std::size_t i = 0; i < polled.size(); ++i) {
            if (fds[i + kFixedPolls].revents != 0 && !read_from(*polled[i]))
                arriving_.erase(polled[i]);
        }
        // Read after the requests on the way: making a place among them may close one polled.
        const int woken =
            fds[2].revents != 0 ? ::epoll_wait(silent_watch_.get(), events.data(), static_cast<int>(events.size()), 0) : 0;
        for (int i = 0; i < woken; ++i) {
            auto found = silent_sockets_.find(events[i].data.fd);
            if (found == silent_sockets_.end())
                continue;
            auto it = found->second;
            // No longer watched from here on: a request read whole is handed on with its socket.
            unwatch(*it);
            if (!read_from(*it) || (silent(*it) && !watch(it)))
                silent_.erase(it);
            else if (!silent(*it))
                start_arriving(it);
        }
        now = Clock::now();
        while (!silent_.empty() && silent_.front().deadline <= now) {
            unwatch(silent_.front());
            silent_.pop_front();
        }
        std::erase_if(arriving_, [now](const Pending& pending) { return pending.deadline <= now; });
        if (fds[0].revents != 0)
            accept_new();
    }
}

void BridgeListener::accept_new()
{
    // A round accepts no more than this, so that a stream of new connections never keeps the
    // reader from the requests already arriving; the rest are accepted in the next round.
    for (std::size_t accepted = 0; accepted < kMaxRequestsArriving; ++accepted) {
        // When the process has no descriptor to spare, the oldest silent connection gives its own,
        // for the connection and then for the look-up of its owner; without one, the queue is left
        // a moment rather than polled in a busy loop.
        platform::UniqueFd socket(::accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!socket.valid() && out_of_descriptors(errno)) {
            if (close_oldest_silent())
                continue;
            accept_again_ = Clock::now() + kAcceptPause;
            return;
        }
        if (!socket.valid())
            return;
        // Another user's process may reach 127.0.0.1 as well as the page can; it gets nothing,
        // not even a read of what it sends.
        auto owner = platform::loopback_peer_owner(socket.get());
        while (owner.is_error() && out_of_descriptors(owner.error().os_error()) && close_oldest_silent())
            owner = platform::loopback_peer_owner(socket.get());
        if (owner.is_error() || *owner != ::getuid()) {
            core::log_target("kelvarin_lib")->warn("the bridge closed a connection of {}",
                                                   owner.is_error() ? "an unknown user" : fmt::format("user {}", *owner));
            continue;
        }
        int on = 1;
        ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        add(std::move(socket), {}, false);
    }
}

bool BridgeListener::silent(const Pending& pending)
{
    return pending.received.empty() && !pending.admission && !pending.closing;
}

void BridgeListener::make_silent_room()
{
    while (silent_.size() >= max_silent_)
        close_oldest_silent();
}

bool BridgeListener::close_oldest_silent()
{
    // The oldest: it is the nearest to its head deadline anyway. The page's own connections, kept
    // between its calls, go only when they hold every place. The one taken may be the page's,
    // opened ahead of a call, but only once as many opened after it have sent nothing; closed
    // unanswered, it is what a browser meets when a server ends an idle connection, and it opens
    // another.
    auto victim = std::find_if(silent_.begin(), silent_.end(), [](const Pending& p) { return !p.the_pages; });
    if (victim == silent_.end())
        victim = silent_.begin();
    if (victim == silent_.end())
        return false;
    unwatch(*victim);
    // What arrived on it since the last poll is read first: a request under way is not silence.
    if (read_from(*victim) && !silent(*victim))
        start_arriving(victim);
    else
        silent_.erase(victim);
    return true;
}

void BridgeListener::make_arriving_room()
{
    if (arriving_.size() < kMaxRequestsArriving)
        return;
    // First a connection that was already answered and is only drained before its close; then the
    // oldest head still arriving, a stranger's before one on a connection of the page; then the
    // oldest request whose body is on its way. A request of the page arrives whole at once over
    // loopback, so it is the newest whenever a flood holds every place.
    auto victim = std::find_if(arriving_.begin(), arriving_.end(), [](const Pending& p) { return p.closing; });
    if (victim == arriving_.end())
        victim = std::find_if(arriving_.begin(), arriving_.end(), [](const Pending& p) { return !p.admission && !p.the_pages; });
    if (victim == arriving_.end())
        victim = std::find_if(arriving_.begin(), arriving_.end(), [](const Pending& p) { return !p.admission; });
    if (victim == arriving_.end())
        victim = arriving_.begin();
    if (!victim->closing)
        turn_away(victim->socket.get());
    arriving_.erase(victim);
}

void BridgeListener::start_arriving(Place silent)
{
    make_arriving_room();
    arriving_.splice(arriving_.end(), silent_, silent);
}

bool BridgeListener::watch(Place silent)
{
    const int socket = silent->socket.get();
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = socket;
    if (::epoll_ctl(silent_watch_.get(), EPOLL_CTL_ADD, socket, &event) != 0)
        return false;
    silent_sockets_.emplace(socket, silent);
    return true;
}

void BridgeListener::unwatch(const Pending& silent)
{
    if (silent_sockets_.erase(silent.socket.get()) != 0)
        ::epoll_ctl(silent_watch_.get(), EPOLL_CTL_DEL, silent.socket.get(), nullptr);
}

void BridgeListener::add(platform::UniqueFd socket, std::string received, bool the_pages)
{
    const bool spoke = !received.empty();
    if (spoke)
        make_arriving_room();
    else
        make_silent_room();
    auto& connections = spoke ? arriving_ : silent_;
    auto& added = connections.emplace_back();
    added.socket = std::move(socket);
    added.received = std::move(received);
    added.deadline = Clock::now() + head_deadline_;
    added.the_pages = the_pages;
    // A kept connection may already hold its next request; a silent one not watched would never
    // be read.
    if (spoke ? !advance(added) : !watch(std::prev(silent_.end())))
        connections.pop_back();
}

bool BridgeListener::read_from(Pending& pending)
{
    char chunk[kReadChunk];
    for (;;) {
        std::size_t wanted = sizeof chunk;
        if (pending.closing)
            wanted = sizeof chunk;
        else if (!pending.admission)
            wanted = std::min(wanted, kMaxReceivedHead - std::min(kMaxReceivedHead, pending.received.size()));
        else
            wanted = std::min(wanted, pending.head_size + pending.admission->body_length - pending.received.size());
        auto n = ::recv(pending.socket.get(), chunk, wanted, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (n <= 0)
            return false;   // closed by the client, or failed
        if (pending.closing) {
            pending.drained += static_cast<std::size_t>(n);
            if (pending.drained > kMaxLingerBytes)
                return false;
            continue;
        }
        pending.received.append(chunk, static_cast<std::size_t>(n));
        if (!advance(pending))
            return false;
        if (pending.closing)
            continue;
    }
}

bool BridgeListener::advance(Pending& pending)
{
    if (!pending.admission) {
        auto status = pending.scan.advance(pending.received);
        ParsedHead parsed;
        if (status == HeadStatus::Complete) {
            parsed = parse_request_head(std::string_view(pending.received).substr(0, pending.scan.size()));
            status = parsed.status;
        }
        switch (status) {
        case HeadStatus::Incomplete:
            return true;
        case HeadStatus::TooLarge:
            refuse(pending, 431);
            return true;
        case HeadStatus::TooLongTarget:
            refuse(pending, 414);
            return true;
        case HeadStatus::Malformed:
            refuse(pending, 400);
            return true;
        case HeadStatus::Complete:
            break;
        }
        auto admission = admit_(parsed.head);
        if (admission.refusal != 0) {
            refuse(pending, admission.refusal);
            return true;
        }
        pending.admission = admission;
        pending.head_size = parsed.head.size;
        pending.cut_lines = std::move(parsed.head.cut_lines);
        pending.deadline = Clock::now() + kBodyDeadline;
    }
    auto request_size = pending.head_size + pending.admission->body_length;
    if (pending.received.size() < request_size)
        return true;
    Request request{std::move(pending.socket), std::move(pending.received), {}, pending.admission->route};
    request.leftover = request.bytes.substr(request_size);
    request.bytes.resize(request_size);
    // The cookie was checked at admission and no route reads it; a browser's may be longer than
    // any line the router reads. Answers go uncompressed (RequestHead::cut_lines). From the last
    // line back, so that each cut leaves the places of the earlier ones as they were.
    for (auto line = pending.cut_lines.rbegin(); line != pending.cut_lines.rend(); ++line)
        request.bytes.erase(line->first, line->second);
    dispatch_(std::move(request));
    return false;
}

namespace {

// Small enough for an empty socket buffer; a client that does not read loses it.
void send_final_answer(int socket, int status)
{
    auto reason = reason_of(status);
    auto answer = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: text/plain\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                              status, reason, reason.size(), reason);
    (void)!::send(socket, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::shutdown(socket, SHUT_WR);
}

}  // namespace

void BridgeListener::turn_away(int socket)
{
    send_final_answer(socket, 503);
    // What already arrived is read away, so that the close does not reset the connection and
    // take the answer with it.
    char chunk[4096];
    for (std::size_t drained = 0; drained < kMaxLingerBytes;) {
        auto n = ::recv(socket, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        drained += static_cast<std::size_t>(n);
    }
}

void BridgeListener::refuse(Pending& pending, int status)
{
    send_final_answer(pending.socket.get(), status);
    pending.received.clear();
    pending.received.shrink_to_fit();
    pending.closing = true;
    pending.deadline = Clock::now() + kLingerDeadline;
}

}  // namespace kelvarin::shell

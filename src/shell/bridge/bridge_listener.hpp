#pragma once
// The bridge's front reader. It owns the listening socket and every connection until a whole
// request from the launched page has arrived, so nothing a stranger sends is kept beyond a
// bounded head and nothing a slow or hostile client does takes a thread:
// - a connection whose other end belongs to another user of this machine is closed at accept,
//   before a byte is read;
// - every other connection is accepted as it comes, never left in the kernel's queue: a call of
//   the page must not wait behind connections that send nothing;
// - one thread reads every connection that is between requests: the head within its bounds
//   (bridge_request_head.hpp) and an overall deadline, then the admission (see admit()), then the body of an admitted
//   request up to its announced length;
// - a connection that has sent nothing costs a descriptor and no buffer: up to
//   max_silent_connections() wait so, each until its head deadline; past that, or when the
//   process has no descriptor left for a new connection, the oldest of them that never carried a
//   request of the page is closed, unanswered (see close_oldest_silent());
// - at most kMaxRequestsArriving connections have a request on the way at once; to make room for
//   another, a connection already answered is closed, else the oldest whose head is still
//   arriving (a stranger's before the page's), else the oldest whose body is, each answered 503
//   (not reset) before its close (see make_arriving_room());
// - only an admitted, complete request is handed on (`Dispatch`), with its socket; after the
//   answer the socket may come back for the next request (keep_alive()).

#include "platform/unique_fd.hpp"
#include "result.hpp"
#include "shell/bridge/bridge_admission.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kelvarin::shell {

inline constexpr auto kHeadDeadline = std::chrono::seconds(10);
inline constexpr std::size_t kMaxRequestsArriving = 64;

// How many connections that have sent nothing may wait for their head at once: an eighth of the
// descriptors the process may open (the rest are the work's), at least kMaxRequestsArriving, and
// at most an eighth of what the program asks for at start-up whatever the limit.
std::size_t max_silent_connections();

class BridgeListener {
public:
    struct Request {
        platform::UniqueFd socket;
        std::string bytes;      // the head and the body
        std::string leftover;   // what the client sent after it
        RequestRoute route = RequestRoute::Asset;
    };
    using Admit = std::function<Admission(const RequestHead&)>;
    using Dispatch = std::function<void(Request)>;

    BridgeListener(Admit admit, Dispatch dispatch);
    ~BridgeListener();
    BridgeListener(const BridgeListener&) = delete;
    BridgeListener& operator=(const BridgeListener&) = delete;

    // Listens on 127.0.0.1:`preferred` when given and free, else on a port the system picks.
    Result<std::uint16_t> listen(std::optional<std::uint16_t> preferred);
    // Starts accepting and reading connections.
    Result<void> start();
    // Takes back a connection whose request was answered, for its next request; `the_pages` when
    // that request carried the page's credentials.
    void keep_alive(platform::UniqueFd socket, std::string leftover, bool the_pages);
    // Stops accepting and closes every connection it holds; answered ones are closed by their
    // owners.
    void stop();

private:
    using Clock = std::chrono::steady_clock;
    struct Pending {
        platform::UniqueFd socket;
        std::string received;
        Clock::time_point deadline;
        HeadScan scan;
        std::optional<Admission> admission;
        std::size_t head_size = 0;
        std::vector<std::pair<std::size_t, std::size_t>> cut_lines;   // as RequestHead keeps them
        bool closing = false;       // answered a refusal; draining what the client still sends
        std::size_t drained = 0;
        // A request with the page's credentials was admitted on it: the page's own connection.
        bool the_pages = false;
    };

    using Place = std::list<Pending>::iterator;

    void run();
    void accept_new();
    void add(platform::UniqueFd socket, std::string received, bool the_pages);
    // Nothing has arrived on it since it was accepted or answered, and it was refused nothing.
    static bool silent(const Pending& pending);
    // Frees a place among the silent connections when they are all taken.
    void make_silent_room();
    // Closes the oldest silent connection, or moves it among the requests on the way when its
    // request has begun; false when there is none.
    bool close_oldest_silent();
    // Frees a place among the requests on the way when they are all taken.
    void make_arriving_room();
    // Moves a silent connection on which bytes arrived among the requests on the way.
    void start_arriving(Place silent);
    // Silent connections are watched through one epoll set, so that a round of the reader costs
    // the same however many of them wait; one is unwatched before it is read.
    bool watch(Place silent);
    void unwatch(const Pending& silent);
    // Answers 503 on a connection about to be closed.
    static void turn_away(int socket);
    // Reads what the connection has; answers false when it is done here (closed or handed on).
    bool read_from(Pending& pending);
    bool advance(Pending& pending);
    void refuse(Pending& pending, int status);

    const Admit admit_;
    const Dispatch dispatch_;
    platform::UniqueFd listening_;
    platform::UniqueFd wake_read_;
    platform::UniqueFd wake_write_;
    const Clock::duration head_deadline_;
    const std::size_t max_silent_;
    // Oldest first, and so in the order of their deadlines.
    std::list<Pending> silent_;
    platform::UniqueFd silent_watch_;
    std::unordered_map<int, Place> silent_sockets_;   // the watched ones, by socket
    // A head or a body on its way, or a refusal being drained; oldest first.
    std::list<Pending> arriving_;
    // Until then the listening socket is not read: the process had no descriptor to spare.
    Clock::time_point accept_again_;
    std::mutex returned_mutex_;
    struct Returned {
        platform::UniqueFd socket;
        std::string leftover;
        bool the_pages = false;
    };
    std::deque<Returned> returned_;
    bool stopping_ = false;        // guarded by returned_mutex_
    std::thread thread_;
};

}  // namespace kelvarin::shell

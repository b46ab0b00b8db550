/*
 * Finds the uid that owns the far end of a connected IPv4 TCP socket on this machine. The socket's
 * two addresses are read once into Ends, and both lookups then search for them swapped, because
 * the peer's socket has our remote address as its local one. The netlink query runs first; the
 * text table is searched if that fails, except when the process or the system has run out of
 * descriptors.
 */
#include "platform/loopback_peer.hpp"

#include "platform/unique_fd.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>

namespace kelvarin::platform {

namespace {

struct Ends {
    sockaddr_in local{};
    sockaddr_in peer{};
};

Result<Ends> ends_of(int fd)
{
    Ends ends;
    socklen_t local_length = sizeof ends.local;
    socklen_t peer_length = sizeof ends.peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ends.local), &local_length) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&ends.peer), &peer_length) != 0)
        return AppError::io(errno);
    // An IPv6 address is longer than sockaddr_in and arrives cut short, but the family stands at
    // the front and is still readable, so this check must come before any use of the addresses.
    if (ends.local.sin_family != AF_INET || ends.peer.sin_family != AF_INET)
        return AppError::other("not an IPv4 connection");
    return ends;
}

// Asks for the one socket whose own address is the peer's and whose remote address is ours.
Result<uid_t> owner_by_sock_diag(const Ends& ends)
{
    UniqueFd netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!netlink.valid())
        return AppError::io(errno);
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without NLM_F_DUMP the kernel looks up the one socket described instead of listing the
    // table.
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = ends.peer.sin_port;
    message.request.id.idiag_dport = ends.local.sin_port;
    message.request.id.idiag_src[0] = ends.peer.sin_addr.s_addr;
    message.request.id.idiag_dst[0] = ends.local.sin_addr.s_addr;
    // A cookie would pin the lookup to one known socket; this value makes the kernel match by
    // address and port alone.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return AppError::io(errno);

    // The bytes are read in place as nlmsghdr, so the buffer needs that type's alignment.
    alignas(nlmsghdr) std::array<char, 8192> buffer;
    ssize_t received;
    do {
        received = ::recv(netlink.get(), buffer.data(), buffer.size(), 0);
    } while (received < 0 && errno == EINTR);
    if (received < 0)
        return AppError::io(errno);
    auto length = static_cast<unsigned>(received);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, length);
         header = NLMSG_NEXT(header, length)) {
        if (header->nlmsg_type == NLMSG_ERROR) {
            const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
            // The kernel sends a negated errno, so -2 becomes ENOENT. A zero is a plain
            // acknowledgement that carries no owner, and is reported as EPROTO.
            return AppError::io(error->error < 0 ? -error->error : EPROTO);
        }
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY)
            continue;
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        // The reply is compared with the same swapped ends, so a uid is taken from no other
        // socket.
        if (found->id.idiag_sport == ends.peer.sin_port && found->id.idiag_dport == ends.local.sin_port &&
            found->id.idiag_src[0] == ends.peer.sin_addr.s_addr && found->id.idiag_dst[0] == ends.local.sin_addr.s_addr)
            return static_cast<uid_t>(found->idiag_uid);
    }
    return AppError::other("the kernel did not report the peer socket");
}

// "  12: 0100007F:A3C2 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000 …": the
// addresses as the kernel's raw 32-bit value and the port, both in hex; the uid in decimal.
std::string proc_address(const sockaddr_in& address)
{
    return fmt::format("{:08X}:{:04X}", address.sin_addr.s_addr, ntohs(address.sin_port));
}

Result<uid_t> owner_by_proc_net_tcp(const Ends& ends)
{
    std::ifstream table("/proc/net/tcp");
    if (!table)
        return AppError::other("/proc/net/tcp cannot be read");
    const auto wanted_local = proc_address(ends.peer);
    const auto wanted_remote = proc_address(ends.local);
    std::string line;
    // The first line holds the column headings.
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        uid_t uid = 0;
        // The uid is the eighth field; a line too short or malformed to reach it fails the
        // extraction and is passed over.
        if (fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid && local == wanted_local &&
            remote == wanted_remote)
            return uid;
    }
    return AppError::other("the peer socket is not in /proc/net/tcp");
}

}  // namespace

Result<uid_t> loopback_peer_owner(int connected_fd)
{
    auto ends = TRY(ends_of(connected_fd));
    auto owner = owner_by_sock_diag(ends);
    // Reading the table takes a descriptor as well: a caller out of them is told so, to free one.
    if (owner.has_value() || owner.error().os_error() == EMFILE || owner.error().os_error() == ENFILE)
        return owner;
    return owner_by_proc_net_tcp(ends);
}

}  // namespace kelvarin::platform

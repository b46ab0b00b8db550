/*
 * Checks both sides of the socket through which program instances find each other: probing whether
 * someone answers, and claiming the name to receive launch messages. Small helpers play the other
 * party, as a listener that accepts a connection or as a client that sends a message and hangs up.
 * A claim yields either a guard, which owns the socket file and a listening thread until it is
 * dropped, or the answer that the name is occupied. Ownership of the file and of the listening
 * process are tested apart, since one can be altered without the other.
 */
#include "store/legacy/legacy_instance_socket.hpp"

#include "platform/unique_fd.hpp"
#include "support/test_support.hpp"

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <vector>
#include <unistd.h>

using namespace kelvarin;
using namespace kelvarin::testing;
using namespace kelvarin::store::legacy;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The structure starts zeroed and the copy leaves out the last byte, so the path ends in a NUL
// whatever its length.
sockaddr_un address_of(const fs::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// A listener standing in for the earlier build: accepts one connection and keeps what it read.
class TestListener {
public:
    // Binding creates the socket file, but closing the descriptor does not remove it. Tests use
    // this to produce a stale socket by letting a listener go out of scope.
    explicit TestListener(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        auto address = address_of(path);
        EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
        EXPECT_EQ(::listen(fd_.get(), 8), 0);
    }
    // What the next client sent before closing.
    std::string next_message()
    {
        platform::UniqueFd client(::accept(fd_.get(), nullptr, nullptr));
        std::string message;
        char buffer[256];
        ssize_t got;
        // Reads until the peer closes, so the call blocks for as long as the client keeps its
        // connection open.
        while ((got = ::read(client.get(), buffer, sizeof buffer)) > 0)
            message.append(buffer, static_cast<std::size_t>(got));
        return message;
    }

private:
    platform::UniqueFd fd_;
};

// Connects to `path`, sends `message`, and closes after `hold`.
void launch_client(const fs::path& path, std::string_view message, std::chrono::milliseconds hold = 0ms)
{
    platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto address = address_of(path);
    ASSERT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    (void)::send(fd.get(), message.data(), message.size(), MSG_NOSIGNAL);
    // The connection stays open during this wait, because the descriptor is closed only when the
    // function returns.
    std::this_thread::sleep_for(hold);
}

class LegacySocket : public ::testing::Test {
protected:
    // Takes all access from group and others, which the runtime directory test relies on when it
    // expects this directory to be accepted.
    LegacySocket() { fs::permissions(dir_.path(), fs::perms::owner_all); }
    fs::path socket() const { return dir_ / std::string(kLegacySocketName); }
    TempDir dir_;
};

TEST_F(LegacySocket, AListenerOfThisUserAnswersAndGetsOnlyTheMarker)
{
    TestListener earlier(socket());
    // Accepting and reading on another thread lets the probe run at the same time on this one.
    auto received = std::async(std::launch::async, [&] { return earlier.next_message(); });
    EXPECT_TRUE(instance_socket_responds(socket()));
    EXPECT_EQ(received.get(), std::string(kProbeMarker));
}

TEST_F(LegacySocket, NothingButASocketOfThisUserWithAListenerOfThisUserAnswers)
{
    EXPECT_FALSE(instance_socket_responds(socket()));   // nothing there
    write_file(socket(), "plain file");
    EXPECT_FALSE(instance_socket_responds(socket()));
    fs::remove(socket());
    {
        // Bound and closed at once: the file remains, but connecting to it finds no listener.
        TestListener stale(socket());
    }
    EXPECT_FALSE(instance_socket_responds(socket()));   // a socket file nobody listens on
    fs::remove(socket());

    // Here the listener is alive and belongs to this user; only the owner of the file is changed,
    // so that alone must be enough for a refusal.
    TestListener foreign(socket());
    ASSERT_EQ(::lchown(socket().c_str(), 65534, 65534), 0) << "the test runs as a user who may give files away";
    EXPECT_FALSE(instance_socket_responds(socket()));
}

TEST_F(LegacySocket, AListenerOfAnotherUserIsNotBelievedAndHearsNothing)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs to start a process as another user";
    // The child runs as user 65534 and needs write access here to create its socket.
    fs::permissions(dir_.path(), fs::perms::all);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is changed first, because after giving up root the process could no longer
        // change it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        auto address = address_of(socket());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0)
            ::_exit(3);
        (void)!::write(ready[1], "r", 1);
        // The child waits here until the probe connects, so its exit also proves that a connection
        // was made.
        int client = ::accept(fd, nullptr, nullptr);
        char byte;
        // Exits 10 when the probe sent anything.
        ::_exit(::read(client, &byte, 1) > 0 ? 10 : 0);
    }
    ::close(ready[1]);
    char byte;
    // Waits for the child's byte, which is written only after listen succeeded. Probing sooner
    // could find no socket and pass for the wrong reason.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    // The file is made to look like ours; the kernel still knows who listens.
    ASSERT_EQ(::lchown(socket().c_str(), ::getuid(), ::getgid()), 0);
    EXPECT_FALSE(instance_socket_responds(socket()));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit code 0 means that the child accepted a connection and read no byte from it; 2 and 3
    // report a failed setup.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(LegacySocket, AStaleSocketIsMovedAsideReplacedAndRemoved)
{
    {
        TestListener crashed(socket());
    }
    std::atomic<int> launches = 0;
    auto claim = claim_legacy_instance_socket(socket(), [&] { ++launches; });
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<LegacyInstanceSocketGuard>>(claim));
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path()))
        names.insert(entry.path().filename().string());
    // The stale file was moved aside during the claim, so a single name shows that it was also
    // removed.
    EXPECT_EQ(names, std::set<std::string>{std::string(kLegacySocketName)});
    struct stat info {};
    ASSERT_EQ(::lstat(socket().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // Only the owner may read or write the socket, whatever the umask of the test run.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(instance_socket_responds(socket()));

    // Assigning the other alternative destroys the guard held in the variant, and the guard
    // removes its file.
    claim = SocketOccupied{};   // drops the guard
    EXPECT_FALSE(fs::exists(socket()));
}

TEST_F(LegacySocket, ALiveListenerFoundBehindTheFileKeepsItsName)
{
    TestListener earlier(socket());
    // The claim has to get an answer while it runs, so the listener reads on its own thread and is
    // joined before the result is checked.
    std::thread answering([&] { EXPECT_EQ(earlier.next_message(), std::string(kProbeMarker)); });
    auto claim = claim_legacy_instance_socket(socket(), [] {});
    answering.join();
    EXPECT_TRUE(std::holds_alternative<SocketOccupied>(claim));
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path()))
        names.insert(entry.path().filename().string());
    // The live socket is back under its own name, with no moved file left beside it.
    EXPECT_EQ(names, std::set<std::string>{std::string(kLegacySocketName)});
}

TEST_F(LegacySocket, OnlyACompleteLaunchMessageOfThisUserBringsTheWindowForward)
{
    std::atomic<int> launches = 0;
    auto claim = claim_legacy_instance_socket(socket(), [&] { ++launches; });
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<LegacyInstanceSocketGuard>>(claim));
    // Waits until the count is reached, then 50 ms more, and returns the actual number, so a
    // message counted twice also fails.
    const auto wait_for = [&](int expected) {
        EXPECT_TRUE(kelvarin::testing::eventually([&] { return launches >= expected; })) << "launch " << expected;
        std::this_thread::sleep_for(50ms);
        return launches.load();
    };

    // The length is given because construction from a plain literal would stop at the first NUL.
    // The 16 bytes are 7 of path, 2 NULs, 6 of flag and the literal's closing NUL.
    launch_client(socket(), std::string("/home/u\0\0--flag", 16));
    EXPECT_EQ(wait_for(1), 1);
    launch_client(socket(), "no pair of NUL bytes");
    launch_client(socket(), std::string("/home/u\0\0", 9), 700ms);   // still open after the deadline
    // This message is full of NUL pairs, so only its size can be the ground for refusing it.
    launch_client(socket(), std::string(70000, '\0'));                // too large
    // None of those three counts: a second to show it (a late one fails the last check too).
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(launches, 1);
    // The shortest message that counts: the pair of NULs with nothing before or after it.
    launch_client(socket(), std::string("\0\0", 2));
    EXPECT_EQ(wait_for(2), 2);
}

std::set<std::string> thread_ids()
{
    std::set<std::string> ids;
    for (const auto& entry : fs::directory_iterator("/proc/self/task"))
        ids.insert(entry.path().filename().string());
    return ids;
}

// The kernel raises this counter each time the thread blocks of its own accord. The match is tied
// to the start of the line, so "nonvoluntary_ctxt_switches:" is passed over. Without a matching
// line the result is -1.
long voluntary_switches(const std::string& tid)
{
    std::ifstream status("/proc/self/task/" + tid + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

// The listener lives as long as the program: it must sleep until someone connects, not wake the
// machine every few milliseconds to look.
TEST_F(LegacySocket, TheListenerSleepsUntilALaunchArrivesAndStopsAtOnce)
{
    // Taken before the claim, so that the difference afterwards is exactly the thread the claim
    // started.
    auto before = thread_ids();
    std::atomic<int> launches = 0;
    auto claim = claim_legacy_instance_socket(socket(), [&] { ++launches; });
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<LegacyInstanceSocketGuard>>(claim));
    std::vector<std::string> started;
    for (const auto& id : thread_ids())
        if (!before.contains(id))
            started.push_back(id);
    ASSERT_EQ(started.size(), 1u);
    std::this_thread::sleep_for(100ms);   // lets the new thread reach its wait
    auto asleep = voluntary_switches(started[0]);
    std::this_thread::sleep_for(500ms);
    // A listener that polled every 10 ms would add about 50 switches in these 500 ms; one is
    // tolerated.
    EXPECT_LE(voluntary_switches(started[0]) - asleep, 1) << "the listener woke while nobody connected";

    launch_client(socket(), std::string("\0\0", 2));
    EXPECT_TRUE(kelvarin::testing::eventually([&] { return launches == 1; }));
    claim = SocketOccupied{};   // drops the guard: the thread must be woken and joined
    // The id must already be gone when the assignment returns, so dropping the guard has to wait
    // for the thread to end.
    EXPECT_FALSE(thread_ids().contains(started[0]));
    EXPECT_FALSE(fs::exists(socket()));
}

TEST_F(LegacySocket, LivesInThePrivateRuntimeDirectoryOrBesideTheEarlierData)
{
    TempDir earlier;
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied at once, since the pointer from getenv may no longer be valid after setenv.
    std::string restore = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    EXPECT_EQ(legacy_socket_path(earlier.path()), socket());
    // Read and search rights for the group are enough to make the directory unfit, and the path
    // falls back to the earlier data's directory.
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_EQ(legacy_socket_path(earlier.path()), earlier / std::string(kLegacySocketName));
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(legacy_socket_path(earlier.path()), earlier / std::string(kLegacySocketName));
    // With neither a runtime directory nor an existing earlier directory there is no place for the
    // socket, so no path is returned.
    EXPECT_EQ(legacy_socket_path(earlier / "missing"), std::nullopt);
    // The variable is set again only if it existed before; otherwise it stays unset, as the test
    // found it.
    if (saved)
        ::setenv("XDG_RUNTIME_DIR", restore.c_str(), 1);
}

}  // namespace

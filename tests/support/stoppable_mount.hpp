#pragma once
// A real FUSE mount served by the test's own daemon, which the test can stop (SIGSTOP) to make
// every request to the mount wait, as a network share does when its server stops answering.
// The destructor lets the daemon go on, unmounts, ends it and reaps it.

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kelvarin::testing {

class StoppableMount {
public:
    // Mounts at `mount_point` (created if missing); `ready()` is false, with `why_not()`, when
    // this machine cannot mount FUSE file systems (no /dev/fuse, no permission).
    explicit StoppableMount(std::filesystem::path mount_point);
    // Mounts another test daemon, run as "<daemon> <arguments…> <mount point>", whose mount
    // table type is "fuse.<subtype>".
    StoppableMount(std::filesystem::path mount_point, std::string daemon, std::vector<std::string> arguments,
                   std::string subtype);
    ~StoppableMount();
    StoppableMount(const StoppableMount&) = delete;
    StoppableMount& operator=(const StoppableMount&) = delete;

    bool ready() const { return ready_; }
    const std::string& why_not() const { return why_not_; }
    const std::filesystem::path& path() const { return mount_point_; }

    void stop();     // requests to the mount now wait
    void resume();   // and are answered again
    // The daemon dies (SIGKILL), as a card's FUSE driver does when it crashes or its device goes: the
    // mount stays in the table and every request to it, a read in flight included, fails with
    // "Transport endpoint is not connected". The destructor still unmounts it.
    void kill_daemon();

    // For the stalling daemon: it stops itself inside the next write it is asked for.
    void arm_stall();
    // For the stalling daemon: it stops itself inside the next listing of a folder it is asked for.
    void arm_listing_stall();
    // Waits until the daemon has stopped (by `arm_stall`'s write or `stop`); false when it did
    // not within `limit` or ended.
    bool wait_until_stopped(std::chrono::seconds limit);

private:
    std::filesystem::path mount_point_;
    pid_t daemon_ = -1;
    bool killed_ = false;   // its mount is left to unmount
    bool ready_ = false;
    std::string why_not_;
};

// How many threads of process `pid` sleep in the kernel now waiting for a FUSE daemon's answer
// (their wait channel says so), that is how many of its calls wait on a stopped mount.
int calls_stuck_on_fuse(pid_t pid);

// Waits until `count` of `pid`'s calls wait on a stopped mount; false when fewer did within `limit`.
bool wait_for_calls_stuck_on_fuse(pid_t pid, std::chrono::seconds limit, int count = 1);

}  // namespace kelvarin::testing

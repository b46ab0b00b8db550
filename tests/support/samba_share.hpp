#pragma once
// A real SMB share owned by the test: Samba's smbd serving a temporary folder as the guest share
// "archive" on 127.0.0.1, mounted through the FUSE SMB client smbnetfs. The program then meets
// the share the way a user's NAS appears on Linux. smbd must listen on port 445 (smbnetfs knows
// no other), so the share needs root and a free port; `ready()` says why not otherwise. Test
// processes running at once take turns: each share holds a lock file for its whole life. The
// destructor unmounts and stops both daemons.

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace kelvarin::testing {

class SambaShare {
public:
    explicit SambaShare(const std::filesystem::path& work_dir);
    ~SambaShare();
    SambaShare(const SambaShare&) = delete;
    SambaShare& operator=(const SambaShare&) = delete;

    bool ready() const { return ready_; }
    const std::string& why_not() const { return why_not_; }
    // The share as the program sees it: "<mount>/127.0.0.1/archive".
    std::filesystem::path client_path() const { return mount_ / "127.0.0.1" / "archive"; }
    // Where smbnetfs is mounted (a "fuse.smbnetfs" line of the mount table).
    const std::filesystem::path& mount_point() const { return mount_; }
    // The folder smbd serves, to check what arrived on the server.
    const std::filesystem::path& server_path() const { return served_; }
    // Unmounts and stops smbnetfs, then mounts the share again with a new client, as after a
    // reboot or a dropped network: the same folders, numbered anew by the client.
    bool restart_client();

private:
    bool start(const std::filesystem::path& work_dir);
    bool start_client();
    void stop_client();

    std::filesystem::path served_;
    std::filesystem::path mount_;
    std::filesystem::path home_;
    pid_t smbd_ = -1;
    pid_t client_ = -1;
    int turn_ = -1;   // the lock file that makes concurrent test processes take turns
    bool ready_ = false;
    std::string why_not_;
};

}  // namespace kelvarin::testing

#pragma once
// A real SMB share owned by the test: Samba's smbd serving a temporary folder as the guest share
// "archive" on 127.0.0.1, mounted through one of the FUSE SMB clients a Linux desktop offers:
// smbnetfs, or GVfs (a private D-Bus session bus with gvfsd and its FUSE mount gvfsd-fuse, the
// share mounted with `gio mount`, as a file manager does). The program then meets the share the
// way a user's NAS appears on Linux. smbd must listen on port 445 (smbnetfs knows
// no other), so the share needs root and a free port; `ready()` says why not otherwise. Like many
// NAS set-ups the share refuses some names (`veto files`): here every name ending in ".vetoed". Test
// processes running at once take turns: each share holds a lock file for its whole life. The
// destructor unmounts and stops both daemons.

#include <filesystem>
#include <ostream>
#include <string>
#include <sys/types.h>

namespace kelvarin::testing {

class SambaShare {
public:
    enum class Client { Smbnetfs, Gvfs };

    explicit SambaShare(const std::filesystem::path& work_dir, Client client = Client::Smbnetfs);
    ~SambaShare();
    SambaShare(const SambaShare&) = delete;
    SambaShare& operator=(const SambaShare&) = delete;

    bool ready() const { return ready_; }
    const std::string& why_not() const { return why_not_; }
    // The share as the program sees it: "<mount>/127.0.0.1/archive" through smbnetfs,
    // "<mount>/smb-share:server=127.0.0.1,share=archive" through GVfs.
    std::filesystem::path client_path() const;
    // Where the client is mounted, and its type in the mount table ("fuse.smbnetfs",
    // "fuse.gvfsd-fuse").
    const std::filesystem::path& mount_point() const { return mount_; }
    std::string mount_type() const;
    // The folder smbd serves, to check what arrived on the server.
    const std::filesystem::path& server_path() const { return served_; }
    // Unmounts and stops the client, then mounts the share again with a new one, as after a
    // reboot or a dropped network: the same folders, numbered anew by the client.
    bool restart_client();
    // Serves the same folder again as a read-only share (the NAS's own setting changed): the
    // client and smbd are stopped, smbd is started with the share read-only, and the client mounts
    // it anew. False when either did not come back.
    bool serve_read_only();
    // Stops smbd and every connection it serves (SIGSTOP to its process group), as a server that
    // hangs, and lets them go on again.
    void pause_server();
    void resume_server();

private:
    bool start(const std::filesystem::path& work_dir);
    bool start_server(bool read_only);
    bool start_client();
    bool start_gvfs();
    void stop_client();

    Client kind_;
    std::filesystem::path served_;
    std::filesystem::path mount_;
    std::filesystem::path home_;
    std::filesystem::path run_;
    pid_t smbd_ = -1;
    bool paused_ = false;
    pid_t client_ = -1;   // smbnetfs, or gvfsd-fuse
    pid_t bus_ = -1;      // GVfs's private session bus
    pid_t gvfsd_ = -1;
    std::string bus_address_;
    int turn_ = -1;   // the lock file that makes concurrent test processes take turns
    bool ready_ = false;
    std::string why_not_;
};

// How a test's name shows the client.
inline void PrintTo(SambaShare::Client client, std::ostream* out)
{
    *out << (client == SambaShare::Client::Gvfs ? "GVfs" : "smbnetfs");
}

}  // namespace kelvarin::testing

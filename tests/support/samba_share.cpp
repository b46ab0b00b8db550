#include "support/samba_share.hpp"

#include "support/test_support.hpp"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kelvarin::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSmbd = "/usr/sbin/smbd";
constexpr const char* kSmbnetfs = "/usr/bin/smbnetfs";
constexpr const char* kDbusDaemon = "/usr/bin/dbus-daemon";
constexpr const char* kGvfsd = "/usr/libexec/gvfsd";
constexpr const char* kGvfsdFuse = "/usr/libexec/gvfsd-fuse";
constexpr const char* kGio = "/usr/bin/gio";
constexpr const char* kGdbus = "/usr/bin/gdbus";
constexpr const char* kGvfsShareFolder = "smb-share:server=127.0.0.1,share=archive";

bool port_445_answers()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(445);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool answered = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answered;
}

pid_t spawn(std::vector<std::string> argv, const fs::path& home,
            const std::vector<std::pair<std::string, std::string>>& environment = {}, bool quiet = false)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        if (quiet) {
            int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        // A group of its own: smbd signals its whole process group when it shuts down.
        ::setsid();
        // A test program that crashes never runs the destructor; its daemons end with it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::setenv("HOME", home.c_str(), 1);
        for (const auto& [name, value] : environment)
            ::setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> args;
        for (auto& arg : argv)
            args.push_back(arg.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

void stop(pid_t& pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

// A share that is not up after this did not start: the tests that need it skip, saying why.
constexpr std::chrono::seconds kStartLimit{60};

// Waits for a child to end within the start limit (stopping it otherwise); true when it exited 0.
bool finished_well(pid_t& pid)
{
    int status = 0;
    bool ended = eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, kStartLimit,
                            std::chrono::milliseconds(25));
    if (!ended) {
        stop(pid);
        return false;
    }
    pid = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

SambaShare::SambaShare(const fs::path& work_dir, Client client) : kind_(client) { ready_ = start(work_dir); }

fs::path SambaShare::client_path() const
{
    return kind_ == Client::Gvfs ? mount_ / kGvfsShareFolder : mount_ / "127.0.0.1" / "archive";
}

std::string SambaShare::mount_type() const { return kind_ == Client::Gvfs ? "fuse.gvfsd-fuse" : "fuse.smbnetfs"; }

bool SambaShare::start(const fs::path& work_dir)
{
    if (::geteuid() != 0) {
        why_not_ = "a Samba share on port 445 needs root";
        return false;
    }
    if (::access(kSmbd, X_OK) != 0 || ::access(kSmbnetfs, X_OK) != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) {
        why_not_ = "smbd, smbnetfs or /dev/fuse is missing (scripts/setup installs them)";
        return false;
    }
    if (kind_ == Client::Gvfs
        && (::access(kDbusDaemon, X_OK) != 0 || ::access(kGvfsd, X_OK) != 0 || ::access(kGvfsdFuse, X_OK) != 0
            || ::access(kGio, X_OK) != 0 || ::access(kGdbus, X_OK) != 0)) {
        why_not_ = "dbus-daemon, gvfsd, gvfsd-fuse, gio or gdbus is missing (scripts/setup installs them)";
        return false;
    }
    // ctest runs test programs side by side; only one of them can serve port 445 at a time.
    turn_ = ::open("/tmp/kelvarin-test-samba-445.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (turn_ < 0 || ::flock(turn_, LOCK_EX) != 0) {
        why_not_ = "cannot take the Samba test lock file";
        return false;
    }
    if (port_445_answers()) {
        why_not_ = "port 445 on 127.0.0.1 is already taken";
        return false;
    }
    run_ = work_dir / "samba-run";
    home_ = work_dir / "samba-home";
    const auto& home = home_;
    served_ = work_dir / "samba-served";
    mount_ = work_dir / "samba-mount";
    for (const auto& dir : {run_, home / ".smb", served_, mount_})
        fs::create_directories(dir);
    write_file(home / ".smb/smbnetfs.conf", "show_$_shares false\nsmb_query_browsers false\n");
    write_file(home / ".smb/smb.conf", "[global]\n  client min protocol = SMB2\n");

    if (!start_server(false)) {
        why_not_ = "smbd did not start listening on 127.0.0.1:445";
        return false;
    }
    if (!start_client()) {
        why_not_ = kind_ == Client::Gvfs ? "GVfs did not show the share" : "smbnetfs did not show the share";
        return false;
    }
    return true;
}

bool SambaShare::start_gvfs()
{
    const auto socket = home_ / "session-bus";
    fs::remove(socket);
    bus_address_ = "unix:path=" + socket.string();
    // No service activation: a gvfsd the bus started on the first call would race the one started
    // here for its name, and the volume monitors it would start are not needed.
    const auto config = home_ / "session-bus.conf";
    write_file(config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig><type>session</type><listen>" + bus_address_ + "</listen>"
                       "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    bus_ = spawn({kDbusDaemon, "--config-file=" + config.string(), "--nofork"}, home_);
    if (!eventually([&] { return fs::exists(socket); }, kStartLimit, std::chrono::milliseconds(25)))
        return false;
    const std::vector<std::pair<std::string, std::string>> environment{
        {"DBUS_SESSION_BUS_ADDRESS", bus_address_}, {"XDG_RUNTIME_DIR", home_.string()}};
    gvfsd_ = spawn({kGvfsd, "--no-fuse"}, home_, environment);
    // The FUSE mount and gio both talk to gvfsd, which must own its name first.
    bool named = eventually(
        [&] {
            pid_t asking = spawn({kGdbus, "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                  "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetNameOwner",
                                  "org.gtk.vfs.Daemon"},
                                 home_, environment, true);
            return finished_well(asking);
        },
        kStartLimit, std::chrono::milliseconds(50));
    if (!named)
        return false;
    client_ = spawn({kGvfsdFuse, "-f", mount_.string()}, home_, environment);
    // The guest share asks for no password.
    pid_t mounting = spawn({kGio, "mount", "-a", "smb://127.0.0.1/archive"}, home_, environment);
    return finished_well(mounting);
}

bool SambaShare::start_client()
{
    if (kind_ == Client::Gvfs) {
        if (!start_gvfs())
            return false;
    } else {
        client_ = spawn({kSmbnetfs, "-f", mount_.string()}, home_);
    }
    return eventually(
        [&] {
            std::error_code ec;
            return fs::is_directory(client_path(), ec);
        },
        kStartLimit, std::chrono::milliseconds(25));
}

void SambaShare::stop_client()
{
    if (client_ > 0) {
        auto command = "fusermount3 -u -z '" + mount_.string() + "' 2>/dev/null";
        if (std::system(command.c_str()) != 0) {
            // The daemon ends by itself once unmounted; if unmounting failed it is stopped instead.
        }
    }
    stop(client_);
    // gvfsd's share backend is a child of its own; it ends with the bus it serves.
    stop(gvfsd_);
    stop(bus_);
}

bool SambaShare::start_server(bool read_only)
{
    const auto& run = run_;
    write_file(run / "smb.conf",
               "[global]\n  workgroup = KELVARIN\n  server role = standalone server\n  interfaces = 127.0.0.1\n"
               "  bind interfaces only = yes\n  smb ports = 445\n  disable netbios = yes\n  server min protocol = SMB2\n"
               "  pid directory = " + run.string() + "\n  lock directory = " + run.string() + "\n"
               "  state directory = " + run.string() + "\n  cache directory = " + run.string() + "\n"
               "  private dir = " + run.string() + "\n  log file = " + (run / "log.%m").string() + "\n"
               "  map to guest = Bad User\n  guest account = root\n"
               "[archive]\n  path = " + served_.string() + "\n  guest ok = yes\n  read only = "
                   + (read_only ? "yes" : "no") + "\n  force user = root\n"
               "  veto files = /*.vetoed/\n");
    smbd_ = spawn({kSmbd, "--foreground", "--no-process-group", "--configfile=" + (run / "smb.conf").string()}, home_);
    return eventually(port_445_answers, kStartLimit, std::chrono::milliseconds(25));
}

bool SambaShare::serve_read_only()
{
    stop_client();
    stop(smbd_);
    if (!eventually([] { return !port_445_answers(); }, kStartLimit, std::chrono::milliseconds(25)))
        return false;
    return start_server(true) && start_client();
}

bool SambaShare::restart_client()
{
    stop_client();
    return start_client();
}

void SambaShare::pause_server()
{
    // spawn() made smbd the leader of a group of its own, which its connection processes share.
    if (smbd_ > 0 && ::kill(-smbd_, SIGSTOP) == 0)
        paused_ = true;
}

void SambaShare::resume_server()
{
    if (paused_ && ::kill(-smbd_, SIGCONT) == 0)
        paused_ = false;
}

SambaShare::~SambaShare()
{
    // A stopped server would hold the client's unmount and its own shutdown.
    resume_server();
    stop_client();
    stop(smbd_);
    if (turn_ >= 0)
        ::close(turn_);
}

}  // namespace kelvarin::testing

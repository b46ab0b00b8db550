/*
 * Builds a small file system for a test, then breaks, moves or takes it down on request. The
 * constructor ends with either ready_ set or a reason in why_not_. Most later operations refuse to
 * act without ready_, and those that need a block device also refuse when image_ is empty, which
 * is how a tmpfs is told apart. unplug clears ready_ but leaves the image file, from which
 * plug_back mounts again. move_to changes mount_point_, so later calls and the destructor act on
 * the new folder.
 */
#include "support/scratch_volume.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kelvarin::testing {

namespace fs = std::filesystem;

namespace {

// 16 * 1024 * 1024 is 16777216 bytes, the same 16 MiB that size=16m gives the tmpfs.
constexpr off_t kImageBytes = 16 * 1024 * 1024;

// Runs a system tool by its absolute path with its output dropped; true when it exits 0.
bool run_tool(std::vector<std::string> arguments)
{
    const pid_t child = ::fork();
    if (child == 0) {
        // O_CLOEXEC closes this descriptor at the exec; the copies dup2 puts on stdout and stderr
        // do not inherit the flag and stay open for the tool.
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        // The pointers lead into the strings of `arguments`, which must stay unchanged until the
        // exec; execv finds the end by the null entry.
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    // A failed fork leaves child at -1, which must not reach waitpid, where it would mean any
    // child. A tool that could not be started exits 127 and one killed by a signal fails
    // WIFEXITED, so both count as false.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

ScratchVolume::ScratchVolume(Kind kind, fs::path mount_point) : mount_point_(std::move(mount_point))
{
    fs::create_directories(mount_point_);
    if (kind == Kind::Memory) {
        ready_ = ::mount("kelvarin-test", mount_point_.c_str(), "tmpfs", 0, "size=16m,mode=0755") == 0;
        if (!ready_)
            why_not_ = "this machine does not let the test mount a tmpfs";
        return;
    }
    image_ = mount_point_.string() + ".img";
    // Looked at first so that a machine without the means gets a reason of its own, not a
    // formatting failure.
    if (::access("/usr/sbin/mkfs.ext4", X_OK) != 0 || ::access("/dev/loop-control", R_OK | W_OK) != 0) {
        why_not_ = "this machine has no mkfs.ext4 or no loop devices";
        return;
    }
    const int image = ::open(image_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool sized = image >= 0 && ::ftruncate(image, kImageBytes) == 0;
    if (image >= 0)
        ::close(image);
    // -F makes mkfs.ext4 accept a regular file in place of a block device without asking.
    if (!sized || !run_tool({"/usr/sbin/mkfs.ext4", "-q", "-F", image_.string()})) {
        why_not_ = "mkfs.ext4 could not format the image";
        return;
    }
    // mount(8) is used here because it finds and attaches a loop device itself, which the plain
    // mount call does not do.
    ready_ = run_tool({"/usr/bin/mount", "-o", "loop", "--", image_.string(), mount_point_.string()});
    if (!ready_)
        why_not_ = "this machine does not let the test mount a loop image";
}

bool ScratchVolume::set_top_writable(bool writable) const
{
    const int top = ::open(mount_point_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0)
        return false;
    int flags = 0;
    // The present flags are read first so that only the immutable bit changes: 0x80000 becomes
    // 0x80010 and back. If the read fails, nothing is written, since flags would then hold none of
    // the folder's real bits.
    bool set = ::ioctl(top, FS_IOC_GETFLAGS, &flags) == 0;
    flags = writable ? flags & ~FS_IMMUTABLE_FL : flags | FS_IMMUTABLE_FL;
    set = set && ::ioctl(top, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(top);
    return set;
}

bool ScratchVolume::remount_read_only() const
{
    return ready_ && ::mount(nullptr, mount_point_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

bool ScratchVolume::fail_into_read_only() const
{
    struct stat mounted {};
    // With the volume mounted, stat on the mount point answers for the root of that file system,
    // so st_dev is the loop device's number.
    if (!ready_ || image_.empty() || ::stat(mount_point_.c_str(), &mounted) != 0)
        return false;
    // The error policy has to be in place before the error is raised, as it decides what the
    // kernel does then.
    if (::mount(nullptr, mount_point_.c_str(), nullptr, MS_REMOUNT, "errors=remount-ro") != 0)
        return false;
    // The kernel names the file system after its block device (the loop device of the image).
    std::error_code error;
    // For device 7:3 the link /sys/dev/block/7:3 ends in "loop3", which gives
    // /sys/fs/ext4/loop3/trigger_fs_error below.
    const auto device = fs::read_symlink(
        "/sys/dev/block/" + std::to_string(major(mounted.st_dev)) + ":" + std::to_string(minor(mounted.st_dev)), error);
    if (error)
        return false;
    const auto trigger = fs::path("/sys/fs/ext4") / device.filename() / "trigger_fs_error";
    const int file = ::open(trigger.c_str(), O_WRONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    const bool raised = ::write(file, "1\n", 2) == 2;
    ::close(file);
    return raised;
}

bool ScratchVolume::unplug(bool while_in_use)
{
    if (!ready_ || image_.empty() || ::umount2(mount_point_.c_str(), while_in_use ? MNT_DETACH : 0) != 0)
        return false;
    // Keeps the destructor from unmounting whatever else may lie at the mount point by then.
    ready_ = false;
    return true;
}

bool ScratchVolume::plug_back()
{
    ready_ = !image_.empty() && run_tool({"/usr/bin/mount", "-o", "loop", "--", image_.string(), mount_point_.string()});
    return ready_;
}

bool ScratchVolume::move_to(const fs::path& mount_point)
{
    std::error_code error;
    fs::create_directories(mount_point, error);
    // Bound at the new place before the old one is detached, so the file system stays mounted
    // throughout and its loop device is not released.
    if (!ready_ || error || ::mount(mount_point_.c_str(), mount_point.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return false;
    if (::umount2(mount_point_.c_str(), MNT_DETACH) != 0)
        return false;
    // fs::remove takes only an empty folder. mount_point_ follows even if this fails, because the
    // file system has already moved; false then reports the folder left behind.
    fs::remove(mount_point_, error);
    mount_point_ = mount_point;
    return !error;
}

ScratchVolume::~ScratchVolume()
{
    if (ready_) {
        (void)set_top_writable(true);
        // Detached, so a descriptor a failed test left open cannot keep the mount; the loop device
        // that mount(8) set up clears itself once the last user lets go.
        (void)::umount2(mount_point_.c_str(), MNT_DETACH);
    }
    // image_ is set before the constructor's early returns, so there may be no file to remove; the
    // error code keeps that from throwing out of the destructor.
    if (!image_.empty()) {
        std::error_code ec;
        fs::remove(image_, ec);
    }
}

}  // namespace kelvarin::testing

/*
 * Runs the stalling daemon over a backing folder and translates between paths on the mount and
 * paths behind it. Work that must not wait for the daemon goes through the backing side: making
 * folders and reading the note about where it stopped. refuse_changes instead goes through the
 * mount, as only the daemon's own answer shows that the signal has arrived.
 */
#include "support/stalling_share.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace kelvarin::testing {

namespace fs = std::filesystem;

namespace {
// Returns the folder so that the constructor can create it while initialising `backing`, before
// `mount` starts the daemon on it.
fs::path made(const fs::path& folder)
{
    fs::create_directories(folder);
    return folder;
}
}  // namespace

StallingShare::StallingShare(const fs::path& root, std::string stall_on, const std::optional<fs::path>& mount_at)
    : backing(made(root / "backing")),
      mount(mount_at.value_or(root / "share"), KELVARIN_TEST_STALLING_FS, {backing.string(), std::move(stall_on)},
            "stalling")
{
}

fs::path StallingShare::folder(const std::string& name) const
{
    fs::create_directories(backing / name);
    return mount.path() / name;
}

fs::path StallingShare::backing_of(const fs::path& on_share) const
{
    // Worked out from the text alone, without touching the mount: with the share at /t/share,
    // /t/share/a/b gives /t/backing/a/b.
    return backing / on_share.lexically_relative(mount.path());
}

void StallingShare::show_as_usb_disk(DiskTree& tree) const
{
    struct stat mounted {};
    // A failed assertion returns from here, leaving the tree unchanged.
    ASSERT_EQ(::stat(mount.path().c_str(), &mounted), 0);
    tree.add_disk("sde", major(mounted.st_dev), minor(mounted.st_dev), kUsbBus);
    tree.link_uuid("sde", "5a1e-0001");
    tree.add_mount(mount.path(), major(mounted.st_dev), minor(mounted.st_dev), "ext4", "/dev/sde");
}

bool StallingShare::refuse_changes()
{
    mount.arm_stall();
    const auto probe = mount.path() / ".refusal-probe";
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < limit) {
        const bool made = ::mkdir(probe.c_str(), 0700) == 0;
        // Only EROFS counts as the refusal; after another error the loop tries again until the
        // limit.
        if (!made && errno == EROFS)
            return true;
        // Made just before the daemon took the signal, the probe is then refused its removal.
        if ((made || errno == EEXIST) && ::rmdir(probe.c_str()) != 0 && errno == EROFS)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::pair<std::string, std::uintmax_t> StallingShare::stalled() const
{
    // The note lies beside the backing folder, not in it: "<path>, tab, <number>". Without a note
    // the result is an empty path and 0.
    std::ifstream note(backing.string() + ".stalled");
    std::string path;
    std::uintmax_t end = 0;
    std::getline(note, path, '\t');
    note >> end;
    return {path, end};
}

}  // namespace kelvarin::testing

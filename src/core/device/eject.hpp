#pragma once
// Ejecting a card: flush every buffered write, unmount the volume and power its disk down, and
// turn the tools' complaints into a message the user can act on. Where udisks runs, its
// command-line client does both steps (it is allowed to for the seat's user); elsewhere
// `umount` and `eject` do. The tools are child processes handed their arguments as an argument
// vector, never through a shell, since a mount path may hold any character; they are taken from
// the system's own directories, never from the search path, their operands follow "--", and each
// runs under a deadline.
//
// Only a removable volume that the card list would show is ejected: the path comes from the
// page, and "/" or any other mount must never reach `umount`.

#include "platform/volumes/disk_facts.hpp"
#include "platform/volumes/media_roots.hpp"
#include "result.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::core {

// The two steps of one eject: the unmount decides success; the power-off that follows only
// makes the card safe to pull sooner, so its failure is logged, not reported.
struct EjectCommands {
    std::vector<std::string> unmount;
    std::vector<std::string> power_off;   // empty when the disk cannot be named
};

EjectCommands eject_commands(const std::filesystem::path& mount_point, const platform::DiskFacts& facts, bool use_udisks);

// A tool that has not ended by then is killed: an eject that hangs on a dying card reader must
// not hold the task worker forever.
inline constexpr std::chrono::milliseconds kEjectToolDeadline{60'000};

// Runs the steps (standard input from /dev/null; a tool named without a "/" is looked up in
// /usr/bin, /bin, /usr/sbin and /sbin only). A tool that cannot be found or started is
// AppError::Io; a failing or timed-out unmount is AppError::Eject with its text.
Result<void> run_eject_commands(const EjectCommands& commands, std::chrono::milliseconds deadline = kEjectToolDeadline);

// A card no longer mounted where it was (unmounted from the desktop, or pulled) has nothing to
// eject: said as what is so, never as an eject that failed.
inline constexpr std::string_view kCardNoLongerMounted = "存储卡已不再挂载，无需弹出";

// What the user is told of a tool that did not exit with 0 (code -1 for a signal), as a sentence of
// the program's: the card no longer mounted, a busy card with the advice to close the programs that
// hold it, else that the system could not unmount it. The tool's own words (its standard error, else
// its standard output) go to the log: they are English whatever the user's language, and say no
// more than the sentence does.
AppError eject_failure(std::string_view tool, int exit_code, std::string_view standard_output,
                       std::string_view standard_error);

// Whether `error` says the card was no longer mounted (kCardNoLongerMounted).
bool says_card_no_longer_mounted(const AppError& error);

// The mount point as the card list names it, or AppError::Eject when `mount_point` is not an
// absolute path naming one of the current candidate mounts: kCardNoLongerMounted when it names a
// card's place beneath a media root where `facts` list nothing mounted any more.
Result<std::filesystem::path> ejectable_mount(const std::string& mount_point, const platform::MediaRoots& media,
                                              const platform::DiskFacts& facts = platform::system_disk_facts());

// Flushes the buffered writes of the volume mounted at `mount_point` only (syncfs): a global
// sync() waits for every mount, so one hung share anywhere would hold the card's eject. A volume
// that has not flushed by the deadline is not ejected (AppError::Eject).
Result<void> flush_volume(const std::filesystem::path& mount_point,
                          std::chrono::milliseconds deadline = kEjectToolDeadline);

// Checks the mount point, flushes its volume, then runs the steps for the system's tools.
Result<void> eject_volume(const std::string& mount_point,
                          const platform::MediaRoots& media = platform::system_media_roots());

}  // namespace kelvarin::core

/*
 * Ejects a card in a fixed order: check the path, flush the volume, unmount it, then power its
 * disk down. eject_volume drives this, and an error in any step up to the unmount ends the eject
 * with that error, while a failed power-off is only logged. The command lines are built separately
 * from running them, from the mount table and the choice of udisks. Failures come back as
 * AppError, and the wording for a card that is already gone is one shared constant, which
 * says_card_no_longer_mounted compares against.
 */
#include "core/device/eject.hpp"

#include "core/deadline_call.hpp"
#include "core/device/candidate_mounts.hpp"
#include "core/encoding/ascii_text.hpp"
#include "core/encoding/utf8_text.hpp"
#include "core/log.hpp"
#include "platform/child_process.hpp"
#include "platform/io_error_kind.hpp"
#include "platform/unique_fd.hpp"
#include "platform/volumes/mountinfo.hpp"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <fmt/format.h>
#include <initializer_list>
#include <optional>
#include <unistd.h>

namespace kelvarin::core {

namespace fs = std::filesystem;

namespace {

std::string trim(std::string_view text) { return std::string(trim_ascii_white_space(text)); }

// The system's own tool directories: a tool found through the user's PATH could be anything.
std::optional<fs::path> system_tool(std::string_view name)
{
    // The first directory holding an executable of that name wins.
    for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
        fs::path candidate = fs::path(dir) / std::string(name);
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

Result<platform::ChildRun> run_tool(std::vector<std::string> argv, std::chrono::milliseconds deadline)
{
    // A name that already holds a "/" is run as given; a bare one is replaced by the full path
    // found, so run_child never gets a bare name to look up.
    if (argv.front().find('/') == std::string::npos) {
        auto found = system_tool(argv.front());
        if (!found)
            return AppError::io(ENOENT, "找不到系统工具 " + argv.front());
        argv.front() = found->string();
    }
    return platform::run_child(argv, deadline);
}

std::string tool_name(const std::vector<std::string>& argv) { return fs::path(argv.front()).filename().string(); }

AppError timed_out(const std::vector<std::string>& argv, std::chrono::milliseconds deadline)
{
    // Dividing by 1000.0 keeps fractions, and {:g} drops trailing zeros: 60000 ms reads as 60 and
    // 1500 ms as 1.5.
    return AppError::eject(fmt::format("{} 超过 {:g} 秒仍未结束，已终止", tool_name(argv), deadline.count() / 1000.0));
}

// Asks the mount table, which answers without touching the volume; one that cannot be read is
// taken as holding the mount.
bool mounted_at(const fs::path& path, const platform::DiskFacts& facts)
{
    auto mounts = facts.mounts();
    return mounts.is_error() || platform::mount_at(*mounts, path) != nullptr;
}

bool udisks_is_running()
{
    std::error_code ec;
    // Both the client and its runtime directory are required. The error_code overload makes a
    // missing directory answer false instead of throwing.
    return system_tool("udisksctl") && fs::is_directory("/run/udisks2", ec);
}

}  // namespace

EjectCommands eject_commands(const fs::path& mount_point, const platform::DiskFacts& facts, bool use_udisks)
{
    std::optional<std::string> device;   // the partition's kernel name
    // Only a source under /dev/ counts as a block device: /dev/sdb1 gives sdb1, while a network
    // share leaves device empty.
    if (auto table = facts.mounts(); !table.is_error())
        if (const auto* entry = platform::mount_at(*table, mount_point); entry && entry->source.starts_with("/dev/"))
            device = fs::path(entry->source).filename().string();

    EjectCommands commands;
    // power_off stays empty on this path, which run_eject_commands takes as finished once the
    // unmount succeeds.
    if (!device) {
        // Not (or no longer) a mounted block device: let umount say what it finds there.
        commands.unmount = {"umount", "--", mount_point.string()};
        return commands;
    }
    auto whole = facts.whole_disk_id(*device);
    // The unmount is aimed at the partition or its mount point, but the power-off at the whole
    // disk that holds it.
    if (use_udisks) {
        commands.unmount = {"udisksctl", "unmount", "--no-user-interaction", "-b", facts.device_node(*device)};
        commands.power_off = {"udisksctl", "power-off", "--no-user-interaction", "-b", facts.device_node(whole)};
    } else {
        commands.unmount = {"umount", "--", mount_point.string()};
        commands.power_off = {"eject", "--", facts.device_node(whole)};
    }
    return commands;
}

AppError eject_failure(std::string_view tool, int exit_code, std::string_view standard_output,
                       std::string_view standard_error)
{
    auto text = trim(to_text_lossy(standard_error));
    if (text.empty())
        text = trim(to_text_lossy(standard_output));
    log_target("kelvarin_lib::eject")->warn("unmount failed; tool={}; exit code={}; said={}", tool, exit_code, text);

    auto lower = ascii_lower(text);   // the words looked for are ASCII
    // The order of the two checks decides for text that matches both: a card already unmounted is
    // reported as such rather than as busy. For example, "target is busy" matches only the second
    // list.
    const auto says = [&](std::initializer_list<std::string_view> words) {
        return std::any_of(words.begin(), words.end(), [&](std::string_view word) { return lower.find(word) != std::string::npos; });
    };
    // Unmounted meanwhile, between the look at the mount table and the tool (umount, udisksctl).
    if (says({"not mounted", "not a mount point"}))
        return AppError::eject(std::string(kCardNoLongerMounted));
    if (says({"busy", "in use", "dissent", "could not be unmounted", "unmount was dissented"}))
        return AppError::eject("卷有程序占用,请关闭正在访问该卡的程序(文件管理器窗口、照片、Lightroom 等)后重试");
    return AppError::eject("系统没能卸载存储卡，请在系统中把它弹出后再拔卡");
}

bool says_card_no_longer_mounted(const AppError& error)
{
    // The details are compared whole, so adding anything to the constant where the error is made
    // would stop it from being recognised here.
    return error.kind() == ErrorKind::Eject && error.details() == kCardNoLongerMounted;
}

Result<void> run_eject_commands(const EjectCommands& commands, std::chrono::milliseconds deadline)
{
    auto unmounted = TRY(run_tool(commands.unmount, deadline));
    if (unmounted.timed_out)
        return timed_out(commands.unmount, deadline);
    // Looked at after the timeout, so that a tool killed at its deadline is reported as such and
    // its partial output is not searched for a cause.
    if (unmounted.exit_code != 0)
        return eject_failure(tool_name(commands.unmount), unmounted.exit_code, unmounted.standard_output,
                             unmounted.standard_error);
    if (commands.power_off.empty())
        return {};
    // The volume is unmounted and its data flushed: the card is safe to pull even when the disk
    // cannot be powered down (internal readers, tools that are missing or not permitted).
    auto powered = run_tool(commands.power_off, deadline);
    // The nested choice of detail follows the order of this condition, since powered holds a run
    // to read only when it is not an error.
    if (powered.is_error() || powered->timed_out || powered->exit_code != 0)
        log_target("kelvarin_lib::eject")->warn("power-off after unmount failed; tool={}; detail={}", commands.power_off.front(),
                                                powered.is_error() ? powered.error().message()
                                                : powered->timed_out ? timed_out(commands.power_off, deadline).message()
                                                                     : trim(powered->standard_error));
    return {};
}

Result<fs::path> ejectable_mount(const std::string& mount_point, const platform::MediaRoots& media,
                                 const platform::DiskFacts& facts)
{
    fs::path requested(mount_point);
    if (!requested.is_absolute())
        return AppError::eject("卷路径必须是绝对路径:" + mount_point);
    // "/media/u/CARD/" normalises with its trailing separator and so has no filename; its parent
    // path is /media/u/CARD, the form compared with the candidates.
    auto wanted = requested.lexically_normal();
    if (!wanted.has_filename())
        wanted = wanted.parent_path();   // a trailing "/"
    for (const auto& candidate : device::list_candidate_mounts(media))
        if (candidate.lexically_normal() == wanted)
            return candidate;
    // Only a path that is itself a volume's directory can be called a card that is gone; a folder
    // below one gets the general refusal. So does an unreadable mount table, because mounted_at
    // then answers true.
    if (media.volume_directory_of(wanted) == wanted && !mounted_at(wanted, facts))
        return AppError::eject(std::string(kCardNoLongerMounted));
    return AppError::eject("不是当前插入的可移动卷:" + mount_point);
}

Result<void> flush_volume(const fs::path& mount_point, std::chrono::milliseconds deadline)
{
    // Taken before the call so that a timeout can be told apart by elapsed time: with a limit of
    // 60 seconds, one reported after 2 seconds means no flush was tried, one after 60 that the
    // flush did not finish.
    const auto asked_at = std::chrono::steady_clock::now();
    // The path is captured by value because the call may still be running after this function has
    // given up on it and returned.
    auto flushed = call_with_deadline<void>(mount_point.string(), deadline, [mount_point]() -> Result<void> {
        platform::UniqueFd volume(::open(mount_point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (volume.get() < 0 || ::syncfs(volume.get()) != 0)
            return AppError::io(errno);
        return {};
    });
    if (flushed.is_error() && platform::io_kind(flushed.error()) == platform::IoKind::TimedOut) {
        // An answer before the deadline means no flush was tried: an earlier call on the volume
        // has not returned, so it is not answering at all.
        if (std::chrono::steady_clock::now() - asked_at < deadline)
            return AppError::eject(fmt::format("{} 没有响应（之前对它的读写仍未返回），未弹出", mount_point.string()));
        return AppError::eject(fmt::format("{} 超过 {:g} 秒仍未写完缓存，未弹出", mount_point.string(), deadline.count() / 1000.0));
    }
    // Other failures, such as a volume that cannot be opened, pass through unchanged as Io errors.
    return flushed;
}

// Flush, unmount and power-off each get the default limit of 60 seconds, so these waits can add up
// to 180.
Result<void> eject_volume(const std::string& mount_point, const platform::MediaRoots& media)
{
    auto mount = TRY(ejectable_mount(mount_point, media));
    TRY(flush_volume(mount));
    // Built after the flush, so the device comes from the mount table as it stands just before the
    // unmount.
    return run_eject_commands(eject_commands(mount, platform::system_disk_facts(), udisks_is_running()));
}

}  // namespace kelvarin::core

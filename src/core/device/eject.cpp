#include "core/device/eject.hpp"

#include "core/encoding/ascii_text.hpp"
#include "core/log.hpp"
#include "core/encoding/utf8_text.hpp"

#include <algorithm>
#include <glib.h>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvarin::core {

namespace fs = std::filesystem;

namespace {

std::string trim(std::string_view text) { return std::string(trim_ascii_white_space(text)); }

struct ToolRun {
    int exit_code = -1;   // -1 when a signal ended the tool
    std::string standard_output;
    std::string standard_error;
};

Result<ToolRun> run_tool(const std::vector<std::string>& argv)
{
    std::vector<gchar*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<gchar*>(arg.c_str()));
    args.push_back(nullptr);

    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL);
    if (!g_spawn_sync(nullptr, args.data(), nullptr, flags, nullptr, nullptr, &out, &err, &status, &error)) {
        std::string message = error ? error->message : "无法启动 " + argv.front();
        g_clear_error(&error);
        return AppError::io(ENOENT, message);
    }
    std::unique_ptr<gchar, decltype(&g_free)> out_owner(out, g_free), err_owner(err, g_free);
    ToolRun run;
    run.standard_output = out ? out : "";
    run.standard_error = err ? err : "";
    if (WIFEXITED(status))
        run.exit_code = WEXITSTATUS(status);
    return run;
}

bool udisks_is_running()
{
    std::unique_ptr<gchar, decltype(&g_free)> client(g_find_program_in_path("udisksctl"), g_free);
    std::error_code ec;
    return client && fs::is_directory("/run/udisks2", ec);
}

}  // namespace

EjectCommands eject_commands(const fs::path& mount_point, const platform::DiskFacts& facts, bool use_udisks)
{
    std::optional<std::string> device;   // the partition's kernel name
    if (auto table = facts.mounts(); !table.is_error())
        if (const auto* entry = platform::mount_at(*table, mount_point); entry && entry->source.starts_with("/dev/"))
            device = fs::path(entry->source).filename().string();

    EjectCommands commands;
    if (!device) {
        // Not (or no longer) a mounted block device: let umount say what it finds there.
        commands.unmount = {"umount", mount_point.string()};
        return commands;
    }
    auto whole = facts.whole_disk_id(*device);
    if (use_udisks) {
        commands.unmount = {"udisksctl", "unmount", "--no-user-interaction", "-b", facts.device_node(*device)};
        commands.power_off = {"udisksctl", "power-off", "--no-user-interaction", "-b", facts.device_node(whole)};
    } else {
        commands.unmount = {"umount", mount_point.string()};
        commands.power_off = {"eject", facts.device_node(whole)};
    }
    return commands;
}

AppError eject_failure(std::string_view tool, int exit_code, std::string_view standard_output,
                       std::string_view standard_error)
{
    auto text = trim(to_text_lossy(standard_error));
    if (text.empty())
        text = trim(to_text_lossy(standard_output));
    if (text.empty())
        return AppError::eject(std::string(tool) + " 退出码 " + std::to_string(exit_code));

    auto lower = ascii_lower(text);   // the words looked for are ASCII
    constexpr std::string_view kBusyWords[] = {"busy", "in use", "dissent", "could not be unmounted", "unmount was dissented"};
    if (std::any_of(std::begin(kBusyWords), std::end(kBusyWords), [&](std::string_view word) { return lower.find(word) != std::string::npos; }))
        return AppError::eject("卷有程序占用,请关闭正在访问该卡的程序(文件管理器窗口、照片、Lightroom 等)后重试(" + text + ")");
    return AppError::eject(text);
}

Result<void> run_eject_commands(const EjectCommands& commands)
{
    auto unmounted = TRY(run_tool(commands.unmount));
    if (unmounted.exit_code != 0)
        return eject_failure(fs::path(commands.unmount.front()).filename().string(), unmounted.exit_code,
                             unmounted.standard_output, unmounted.standard_error);
    if (commands.power_off.empty())
        return {};
    // The volume is unmounted and its data flushed: the card is safe to pull even when the disk
    // cannot be powered down (internal readers, tools that are missing or not permitted).
    auto powered = run_tool(commands.power_off);
    if (powered.is_error() || powered->exit_code != 0)
        log_target("kelvarin_lib::eject")->warn("power-off after unmount failed; tool={}; detail={}", commands.power_off.front(),
                                                powered.is_error() ? powered.error().message() : trim(powered->standard_error));
    return {};
}

Result<void> eject_volume(const fs::path& mount_point)
{
    ::sync();
    return run_eject_commands(eject_commands(mount_point, platform::system_disk_facts(), udisks_is_running()));
}

}  // namespace kelvarin::core

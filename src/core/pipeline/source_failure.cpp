#include "core/pipeline/source_failure.hpp"

#include "core/device/volume_queries.hpp"
#include "core/pipeline/io_failure.hpp"

#include <cerrno>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace kelvarin::core::pipeline {

bool source_volume_present(const std::filesystem::path& source_root)
{
    struct stat info {};
    if (::stat(source_root.c_str(), &info) != 0 || !device::mount_available_for_path(source_root))
        return false;
    // A card yanked from its reader can stay mounted for a moment with its device already gone;
    // the kernel then answers every read with an error. Volumes without a block device of their
    // own (major 0: shares, tmpfs, btrfs subvolumes) are judged by the checks above alone.
    // Without sysfs (some containers) nothing more can be told.
    struct stat entry_info {};
    if (::major(info.st_dev) == 0 || ::stat("/sys/dev/block", &entry_info) != 0)
        return true;
    auto entry = fmt::format("/sys/dev/block/{}:{}", ::major(info.st_dev), ::minor(info.st_dev));
    return ::stat(entry.c_str(), &entry_info) == 0;
}

std::string card_removed_text(const std::string& system_text) { return fmt::format("存储卡已被拔出:{}", system_text); }

std::string source_failure_text(const std::filesystem::path& source_root, const AppError& error)
{
    auto system_text = io_text(error);
    if (!source_volume_present(source_root))
        return card_removed_text(system_text);
    if (error.kind() == ErrorKind::Io && error.os_error() == ENOENT)
        return fmt::format("源文件已不在卡上:{}", system_text);
    return fmt::format("读取源文件失败:{}", system_text);
}

}  // namespace kelvarin::core::pipeline

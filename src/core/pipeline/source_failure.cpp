#include "core/pipeline/source_failure.hpp"

#include "core/device/volume_queries.hpp"
#include "core/pipeline/io_failure.hpp"

#include <cerrno>
#include <fmt/format.h>
#include <sys/stat.h>

namespace kelvarin::core::pipeline {

bool source_volume_present(const std::filesystem::path& source_root)
{
    struct stat info {};
    return ::stat(source_root.c_str(), &info) == 0 && device::mount_available_for_path(source_root);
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

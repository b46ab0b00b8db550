#include "core/pipeline/source_failure.hpp"

#include "core/device/volume_queries.hpp"
#include "core/pipeline/io_failure.hpp"
#include "platform/syscalls.hpp"
#include "platform/unique_fd.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <optional>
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

namespace {

// What the kernel answers for requests to a device that has gone or lost its medium, and for those to
// a FUSE file system whose driver ended (a card read through one, pulled or crashed): its mount stays
// in the table and its cached attributes still answer a stat for a moment.
bool is_device_gone_error(int error)
{
    return error == EIO || error == ENODEV || error == ENXIO || error == ENOMEDIUM || error == ENOTCONN;
}

// A card reader that stays attached keeps its device listed when its card is pulled, with a size
// of zero sectors.
bool device_lost_its_medium(const struct stat& root)
{
    if (::major(root.st_dev) == 0)
        return false;
    std::ifstream size(fmt::format("/sys/dev/block/{}:{}/size", ::major(root.st_dev), ::minor(root.st_dev)));
    std::uint64_t sectors = 0;
    return size >> sectors && sectors == 0;
}

// A fresh listing of the card's root folder, which must go to the card for its entries.
bool root_listing_fails_as_gone(const std::filesystem::path& source_root)
{
    platform::UniqueFd directory(platform::sys().openat(AT_FDCWD, source_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (directory.get() < 0)
        return is_device_gone_error(errno);
    DIR* listing = ::fdopendir(::dup(directory.get()));
    if (!listing)
        return false;
    errno = 0;
    while (::readdir(listing)) {
    }
    const bool gone = is_device_gone_error(errno);
    ::closedir(listing);
    return gone;
}

}  // namespace

bool read_error_means_card_gone(const std::filesystem::path& source_root, const AppError& error)
{
    if (error.kind() != ErrorKind::Io || !is_device_gone_error(error.os_error()))
        return false;
    struct stat info {};
    if (::stat(source_root.c_str(), &info) != 0)
        return true;
    return device_lost_its_medium(info) || root_listing_fails_as_gone(source_root);
}

bool source_is_gone(const std::filesystem::path& source_root, const AppError& error)
{
    return !source_volume_present(source_root) || read_error_means_card_gone(source_root, error);
}

std::string source_removed_text(SourceKind kind)
{
    return kind == SourceKind::Card ? "存储卡已被拔出" : "来源所在的磁盘已断开";
}

namespace {

constexpr std::string_view kReadFailed = "读取源文件失败:";
constexpr std::string_view kReadFailedWhileWritten = "读取源文件失败：";
constexpr std::string_view kPublishedBefore = "；正式文件已发布，为避免重复副本未自动重拷";
constexpr std::string_view kReadFailedToo = "；读取源文件同时失败：";
constexpr std::string_view kFileGoneFromCard = "源文件已不在卡上";
constexpr std::string_view kFileGoneFromFolder = "源文件已不在原处";

}  // namespace

std::string source_failure_text(const std::filesystem::path& source_root, const AppError& error, SourceKind kind)
{
    // A card pulled or a file gone is said in words: what the kernel answered a read of a device
    // that left ("Transport endpoint is not connected", "No such file or directory") adds nothing.
    if (source_is_gone(source_root, error))
        return source_removed_text(kind);
    if (error.kind() == ErrorKind::Io && error.os_error() == ENOENT)
        return std::string(kind == SourceKind::Card ? kFileGoneFromCard : kFileGoneFromFolder);
    return fmt::format("{}{}", kReadFailed, io_text(error));
}

std::string read_failed_text(const AppError& error) { return fmt::format("{}{}", kReadFailedWhileWritten, io_text(error)); }

std::string read_failed_after_publish_text(const AppError& error)
{
    return fmt::format("{}{}{}", kReadFailedWhileWritten, io_text(error), kPublishedBefore);
}

std::string read_also_failed_text(std::string_view writer_failure, const AppError& error)
{
    return fmt::format("{}{}{}", writer_failure, kReadFailedToo, io_text(error));
}

namespace {

// `reason` told as the source's leaving, when it is the failed read of a file, the run's own words for
// which are above; nothing when it is not.
std::optional<std::string> as_source_gone(std::string_view reason, SourceKind kind)
{
    const auto gone = source_removed_text(kind);
    if (auto too = reason.find(kReadFailedToo); too != std::string_view::npos)
        return fmt::format("{}；{}", reason.substr(0, too), gone);
    if (reason.starts_with(kReadFailedWhileWritten) && reason.ends_with(kPublishedBefore))
        return gone + std::string(kPublishedBefore);
    if (reason.starts_with(kReadFailed) || reason.starts_with(kReadFailedWhileWritten) || reason == kFileGoneFromCard ||
        reason == kFileGoneFromFolder)
        return gone;
    return std::nullopt;
}

}  // namespace

void retell_reads_as_source_gone(std::vector<FileResult>& files, SourceKind kind)
{
    for (auto file = files.rbegin(); file != files.rend(); ++file) {
        if (std::any_of(file->outcomes.begin(), file->outcomes.end(), [](const DestOutcome& o) { return o.landed(); }))
            return;   // read whole while the source was there: the files before it were read then too
        for (auto& outcome : file->outcomes)
            if (outcome.tag == DestOutcome::Tag::Failed)
                if (auto told = as_source_gone(outcome.text.view(), kind))
                    outcome = DestOutcome::failed(*told);
    }
}

}  // namespace kelvarin::core::pipeline

#include "core/archive/archive_cleanup_checks.hpp"

#include "core/archive/archive_files.hpp"
#include "core/fs/beneath_opener.hpp"
#include "core/fs/path_components.hpp"
#include "core/mhl/mhl_reader.hpp"
#include "platform/unique_fd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <map>
#include <sys/stat.h>

namespace kelvarin::core::archive {

namespace fs = std::filesystem;

namespace {

struct Texts {
    const char* archive_unavailable;
    const char* mhl_missing;
    const char* mhl_outside;
    const char* verify_failed;   // "{}（{}）…" with the first issue's path and reason
};
constexpr Texts kCleanupTexts{"归档目标当前不可用，不能清理本地副本", "找不到归档校验清单，不能清理本地副本",
                              "归档校验清单不属于当前归档目标，不能清理本地副本",
                              "归档副本重新校验未通过：{}（{}），请保留本地副本"};
constexpr Texts kReconcileTexts{"归档目标当前不可用，不能恢复旧清理记录", "找不到归档校验清单，不能恢复旧清理记录",
                                "归档校验清单不属于当前归档目标，不能恢复旧清理记录", "归档副本重新校验未通过：{}（{}）"};

std::optional<fs::path> canonical_or_none(const fs::path& path)
{
    std::error_code error;
    auto canonical = fs::canonical(path, error);
    if (error)
        return std::nullopt;
    return canonical;
}

// The manifest's entries. It is opened without blocking (a FIFO planted under its name must not
// hang the check) and the reader accepts only a regular file within its size limit.
Result<std::vector<mhl::MhlCheckEntry>> read_entries(const fs::path& canonical_mhl)
{
    platform::UniqueFd fd(::open(canonical_mhl.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return AppError::io(errno);
    return mhl::read_mhl_entries(std::move(fd));
}

// The resolved manifest, inside the resolved archive directory, verified against the files.
Result<std::vector<mhl::MhlCheckEntry>> verified_entries(const fs::path& archive_dir, const fs::path& mhl_path,
                                                         const Texts& texts, mhl::ProvenDigests* proven = nullptr)
{
    auto archive = canonical_or_none(archive_dir);
    if (!archive)
        return AppError::other(texts.archive_unavailable);
    auto mhl = canonical_or_none(mhl_path);
    if (!mhl)
        return AppError::other(texts.mhl_missing);
    if (!path_contains(archive->native(), mhl->native()) || same_path_components(archive->native(), mhl->native()))
        return AppError::other(texts.mhl_outside);
    auto entries = TRY(read_entries(*mhl));
    auto issues = TRY(mhl::verify_entries(mhl->parent_path(), entries, proven));
    if (!issues.empty())
        return AppError::other(fmt::format(fmt::runtime(texts.verify_failed), issues.front().path, issues.front().message));
    // Read again: what is compared below is the manifest as it is now, not as it was verified.
    return read_entries(*mhl);
}

}  // namespace

Result<void> ensure_archive_safe_to_cleanup(const fs::path& project_folder, const fs::path& archive_dir,
                                            const fs::path& mhl_path, const std::vector<std::string>& excludes,
                                            CleanupDigests* proven)
{
    if (!excludes.empty())
        return AppError::other("本次归档排除了本地目录，无法安全清理整个项目；请保留本地副本");
    CleanupDigests unshared;
    auto& digests = proven ? *proven : unshared;
    auto entries = TRY(verified_entries(archive_dir, mhl_path, kCleanupTexts, &digests.archive));
    std::map<std::string, const mhl::MhlCheckEntry*, std::less<>> by_path;
    for (const auto& entry : entries)
        by_path.emplace(entry.file, &entry);

    // Each file is hashed as it is found now, opened beneath the folder without following links:
    // a link put in its place since the walk is refused, not read through.
    BeneathOpener files(project_folder);
    for (const auto& local : TRY(archive_files(project_folder, {}))) {
        auto found = by_path.find(local.source);
        if (found == by_path.end())
            return AppError::other(fmt::format("本地项目有归档后新增文件“{}”，不能清理本地副本", local.source));
        const auto changed = AppError::other(fmt::format("本地文件“{}”在归档后发生变化，不能清理本地副本", local.source));
        if (found->second->size != local.size)
            return changed;
        auto file = TRY(files.open_file(local.source, "本地项目文件"));
        auto look = TRY(mhl::look_at_file(file.get()));
        if (!S_ISREG(look.info.st_mode) || static_cast<std::uint64_t>(look.info.st_size) != found->second->size)
            return changed;
        if (TRY(digests.local.digest(local.source, std::move(file), look)) != found->second->xxh64)
            return changed;
    }
    return {};
}

Result<void> ensure_archive_manifest_valid(const fs::path& archive_dir, const fs::path& mhl_path,
                                           std::uint64_t expected_files, std::uint64_t expected_bytes)
{
    if (!canonical_or_none(archive_dir))
        return AppError::other(kReconcileTexts.archive_unavailable);
    struct stat info {};
    if (::lstat(mhl_path.c_str(), &info) != 0)
        return AppError::other(kReconcileTexts.mhl_missing);
    if (!S_ISREG(info.st_mode))
        return AppError::other("归档校验清单不是安全的普通文件，不能恢复旧清理记录");
    auto entries = TRY(verified_entries(archive_dir, mhl_path, kReconcileTexts));
    if (entries.empty())
        return AppError::other("归档校验清单为空，不能证明旧项目已经安全归档");
    std::uint64_t bytes = 0;
    for (const auto& entry : entries)
        if (__builtin_add_overflow(bytes, entry.size, &bytes))
            return AppError::other("归档校验清单的字节统计溢出");
    if (entries.size() != expected_files || bytes != expected_bytes)
        return AppError::other("归档校验清单的文件数或字节数与项目记录不一致");
    return {};
}

}  // namespace kelvarin::core::archive

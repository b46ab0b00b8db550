#include "core/archive/archive_files.hpp"

#include "core/deadline_call.hpp"
#include "core/encoding/ascii_text.hpp"
#include "core/encoding/utf8_text.hpp"
#include "core/fs/appledouble.hpp"
#include "core/fs/path_components.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <sys/stat.h>
#include <system_error>

namespace kelvarin::core::archive {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMetadataDirectory = ".kelvarin";
constexpr std::string_view kMetadataCompanion = "._.kelvarin";

AppError walk_error(const std::string& text) { return AppError::other(fmt::format("读取项目目录失败:{}", text)); }

bool is_metadata_directory_name(std::string_view name) { return ascii_equal_ignoring_case(name, kMetadataDirectory); }

std::optional<FileTime> valid_time(const struct stat& info)
{
    if (info.st_mtim.tv_nsec < 0 || info.st_mtim.tv_nsec >= 1'000'000'000)
        return std::nullopt;
    return FileTime{static_cast<std::int64_t>(info.st_mtim.tv_sec), static_cast<std::uint32_t>(info.st_mtim.tv_nsec)};
}

// The names of one directory, read to the end before anything is done with them.
Result<std::vector<fs::path>> read_names(const fs::path& directory)
{
    std::vector<fs::path> names;
    std::error_code error;
    fs::directory_iterator it(directory, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error))
        names.push_back(it->path().filename());
    if (error)
        return walk_error(fmt::format("{}: {}", directory.string(), error.message()));
    return names;
}

// The exclusions as the user may have typed them, tidied for exact matching: backslashes count as
// slashes, leading and trailing slashes go, and one of only slashes excludes nothing.
std::vector<std::string> tidied_exclusions(const std::vector<std::string>& excludes)
{
    std::vector<std::string> tidied;
    for (auto exclusion : excludes) {
        std::replace(exclusion.begin(), exclusion.end(), '\\', '/');
        const auto first = exclusion.find_first_not_of('/');
        if (first == std::string::npos)
            continue;
        tidied.push_back(exclusion.substr(first, exclusion.find_last_not_of('/') - first + 1));
    }
    return tidied;
}

}  // namespace

std::string relative_string(const fs::path& relative) { return pipeline::dest_rel_string(relative); }

Result<pipeline::PlannedFiles> archive_files(const fs::path& project_folder, const std::vector<std::string>& excludes)
{
    const auto exclusions = tidied_exclusions(excludes);
    std::vector<pipeline::PlannedFile> files;
    std::vector<fs::path> pending{fs::path()};   // relative directories still to read
    while (!pending.empty()) {
        const auto relative_dir = std::move(pending.back());
        pending.pop_back();
        note_storage_progress(project_folder / relative_dir);   // a bounded walk goes on while each folder answers
        for (const auto& name : TRY(read_names(project_folder / relative_dir))) {
            const auto relative = relative_dir.empty() ? name : relative_dir / name;
            if (relative_dir.empty() && is_metadata_directory_name(name.native()))
                continue;
            const auto full = project_folder / relative;
            struct stat info {};
            if (::lstat(full.c_str(), &info) != 0)
                return AppError::other(
                    fmt::format("读取文件信息失败({}):{}", full.string(), std::error_code(errno, std::generic_category()).message()));
            if (S_ISDIR(info.st_mode)) {
                pending.push_back(relative);
                continue;
            }
            if (!S_ISREG(info.st_mode))
                continue;
            if (relative.native() == kMetadataCompanion &&
                TRY(is_valid_root_metadata_appledouble(project_folder, kMetadataCompanion)))
                continue;
            auto text = relative_string(relative);
            if (is_excluded(text, exclusions))
                continue;
            // The archive keeps names as text (plan, manifest, reports): a name that is not UTF-8
            // could only be stored altered, and the copy of it would fail on every retry.
            if (!is_valid_utf8(relative.native()))
                return AppError::other(fmt::format(
                    "项目里的文件“{}”的名称不是有效的 UTF-8 文本，归档无法按原名保存；请把这个文件改名后再归档", text));
            files.push_back({text, text, valid_time(info), static_cast<std::uint64_t>(info.st_size)});
        }
    }
    std::stable_sort(files.begin(), files.end(),
                     [](const auto& a, const auto& b) { return a.source < b.source; });
    pipeline::PlannedFiles planned;
    for (const auto& file : files)
        planned.push_back(file);
    return planned;
}

}  // namespace kelvarin::core::archive

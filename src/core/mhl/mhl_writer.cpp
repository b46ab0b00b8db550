#include "core/mhl/mhl_writer.hpp"

#include "core/fs/anchored_files.hpp"
#include "core/fs/beneath_opener.hpp"
#include "core/fs/new_file_creation.hpp"
#include "core/fs/path_rules.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"

#include <cerrno>
#include <sys/stat.h>

namespace kelvarin::core::mhl {

namespace {

constexpr std::string_view kListLabel = "MHL 清单";

// The entry's file must still be there as a regular file; its recorded facts are not re-read.
// Found as a place only: opening each file of a card for reading costs the kernel far more, and a
// place is all the check needs. Anything else at the name is opened as before, so it is refused
// with the same words.
Result<void> require_regular_file(BeneathOpener& root, std::string_view path)
{
    if (auto found = root.find_entry(path, "MHL 素材路径"); !found.is_error()) {
        struct stat info {};
        if (platform::sys().fstat(found->get(), &info) == 0 && S_ISREG(info.st_mode))
            return {};
    }
    auto file = TRY(root.open_file(path, "MHL 素材路径"));
    struct stat info {};
    if (platform::sys().fstat(file.get(), &info) != 0)
        return AppError::io(errno);
    if (!S_ISREG(info.st_mode))
        return AppError::other("MHL 素材不是普通文件");
    return {};
}

// The list written straight into its new file, a piece at a time: a card of many files never
// holds its whole list in memory. Its folder must be there: no folder is made for it.
Result<std::filesystem::path> create_list(const std::filesystem::path& root, const std::string& relative,
                                          const MhlCreator& creator, const MhlEntryWalk& entries,
                                          std::string_view path_prefix)
{
    TRY(validate_mhl_input(creator, entries));
    return create_new_in_existing_folder(root, relative, kListLabel, [&](int fd) {
        return render_mhl_pieces(creator, entries, path_prefix,
                                 [fd](std::string_view piece) { return platform::write_all(fd, piece); });
    }, kSharedFileMode);
}

}  // namespace

Result<std::filesystem::path> write_project_mhl(const std::filesystem::path& root, std::string_view reports_dir,
                                                std::string_view label, const MhlCreator& creator,
                                                const std::vector<MhlEntry>& entries,
                                                const std::function<void()>& on_listed)
{
    return write_project_mhl_walked(root, reports_dir, label, creator, walk_entries(entries), on_listed);
}

Result<std::filesystem::path> write_project_mhl_walked(const std::filesystem::path& root, std::string_view reports_dir,
                                                       std::string_view label, const MhlCreator& creator,
                                                       const MhlEntryWalk& entries,
                                                       const std::function<void()>& on_listed, EntryFiles files)
{
    std::string prefix;
    if (!reports_dir.empty()) {
        TRY(validate_contained_relative_path("MHL 报告目录", reports_dir));
        for (std::size_t i = 0; i < split_relative_path(reports_dir).size(); ++i)
            prefix += "../";
    }
    BeneathOpener opener(root);
    TRY(entries([&](const MhlEntryRef& entry) -> Result<void> {
        if (files == EntryFiles::LookedUp)
            TRY(require_regular_file(opener, entry.path));
        if (on_listed)
            on_listed();
        return {};
    }));
    auto name = mhl_file_name(sanitize_label(label), creator.finished_at);
    auto relative = reports_dir.empty() ? name : std::string(reports_dir) + "/" + name;
    return create_list(root, relative, creator, entries, prefix);
}

Result<std::filesystem::path> write_mhl_with_root_policy(const std::filesystem::path& root, const MhlCreator& creator,
                                                         const std::vector<MhlEntry>& entries)
{
    auto name = mhl_file_name(sanitize_label("凯林归档"), creator.finished_at);
    return create_list(root, name, creator, walk_entries(entries), "");
}

}  // namespace kelvarin::core::mhl

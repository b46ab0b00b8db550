#include "commands/project/project_tree.hpp"

#include "core/deadline_call.hpp"
#include "core/encoding/utf8_text.hpp"
#include "core/fs/appledouble.hpp"
#include "core/ownership/owned_nesting.hpp"
#include "platform/syscalls.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace kelvarin::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMetadataDirectoryName = ".kelvarin";
// How a refusal names the walked folder.
constexpr std::string_view kProjectDirectoryLabel = "项目目录";

struct SortedEntry {
    std::string key;   // the name as text, lower-cased
    std::string name;  // the name's bytes
};

Result<std::vector<SortedEntry>> sorted_entries(const fs::path& directory)
{
    core::note_storage_progress(directory);   // a bounded walk goes on while each folder answers
    std::error_code ec;
    fs::directory_iterator it(directory, ec);
    if (ec)
        return AppError::io(ec.value());
    std::vector<SortedEntry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        auto name = it->path().filename().native();
        entries.push_back({core::unicode_lower(core::to_text_lossy(name)), name});
    }
    if (ec)
        return AppError::io(ec.value());
    // Stable, so names with one lower-cased form keep the order the directory gave them.
    std::ranges::stable_sort(entries, {}, &SortedEntry::key);
    return entries;
}

std::string relative_text(const fs::path& directory, const fs::path& root)
{
    std::string text;
    for (const auto& component : directory.lexically_relative(root)) {
        if (component == ".")
            continue;
        if (!text.empty())
            text += '/';
        text += core::to_text_lossy(component.native());
    }
    return text;
}

// A name below `relative` (the text of its folder's path below the root, "" at the root), as
// `relative_text` gives it: an entry's name holds no "/", so its path's text is its folder's with
// one more component, put together once instead of taking its whole path apart for every file.
std::string joined_relative(const std::string& relative, const std::string& name)
{
    auto text = core::to_text_lossy(name);
    return relative.empty() ? text : relative + '/' + text;
}

// `relative` is the text of the directory's path below the root.
Result<models::DirectoryNode> walk_directory(const fs::path& directory, const fs::path& root, const std::string& relative,
                                             std::vector<store::CountedFile>* files)
{
    models::DirectoryNode node;
    const bool at_root = directory == root;
    for (const auto& entry : TRY(sorted_entries(directory))) {
        const bool root_metadata = at_root && entry.name == kMetadataDirectoryName;
        if (at_root && !root_metadata && TRY(core::is_valid_root_metadata_appledouble(root, entry.name)))
            continue;
        auto path = directory / entry.name;
        core::note_storage_progress(path);
        // A file or folder removed between the listing of its folder and this look is simply no
        // longer in the project: the rest of the tree lists as it stands now. Any other failure
        // leaves the tree unknown, and the walk says so.
        struct stat info{};
        if (platform::sys().fstatat(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            return AppError::io(errno);
        }
        if (S_ISLNK(info.st_mode))
            continue;
        // The project's own metadata is not its content, but an owned folder put inside it would
        // still go wherever the project goes: it is looked through, not counted.
        if (root_metadata) {
            if (S_ISDIR(info.st_mode))
                TRY(core::ensure_no_owned_directories_within(path, kProjectDirectoryLabel));
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            // A folder inside that another project, archive or backup owns would be released,
            // cleaned up or archived with this one: the walk that counts the folders refuses it,
            // so no second walk is needed to look for one.
            if (!at_root)
                TRY(core::ensure_not_an_owned_directory(directory, entry.name, kProjectDirectoryLabel));
            auto walked = walk_directory(path, root, joined_relative(relative, entry.name), files);
            // Anything gone below it is skipped where it is looked at, so the only "not found" a
            // folder's walk answers is the folder itself, gone between its look and its listing.
            if (walked.is_error() && walked.error().kind() == ErrorKind::Io && walked.error().os_error() == ENOENT)
                continue;
            auto child = TRY(std::move(walked));
            node.file_count += child.file_count;
            node.total_bytes += child.total_bytes;
            node.children.push_back(std::move(child));
        } else if (S_ISREG(info.st_mode)) {
            node.file_count += 1;
            node.total_bytes += static_cast<std::uint64_t>(info.st_size);
            if (files)
                files->push_back({joined_relative(relative, entry.name), static_cast<std::uint64_t>(info.st_size)});
        }
        // Pipes, sockets and devices are not project content.
    }
    auto last = directory.filename();
    node.name = (last.empty() || last == "." || last == "..") ? std::string() : core::to_text_lossy(last.native());
    node.relative_path = relative;
    return node;
}

}  // namespace

Result<models::DirectoryNode> scan_directory(const fs::path& directory, const fs::path& root)
{
    return walk_directory(directory, root, relative_text(directory, root), nullptr);
}

Result<ProjectTreeScan> scan_project(const fs::path& root)
{
    std::error_code ec;
    if (!fs::is_directory(root, ec))
        return ProjectTreeScan{};
    std::vector<store::CountedFile> files;
    auto node = TRY(walk_directory(root, root, std::string(), &files));
    return ProjectTreeScan{std::move(node.children), node.file_count, node.total_bytes, std::move(files)};
}

}  // namespace kelvarin::commands

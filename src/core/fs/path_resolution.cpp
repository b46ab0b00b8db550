#include "core/fs/path_resolution.hpp"

#include "core/fs/path_rules.hpp"
#include "core/encoding/utf8_text.hpp"
#include "platform/syscalls.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kelvarin::core {

namespace {

std::vector<std::string> split_components(const std::string& path)
{
    std::vector<std::string> components;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        if (slash > start)
            components.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return components;
}

std::string join_components(const std::vector<std::string>& components, std::size_t count)
{
    std::string path;
    for (std::size_t i = 0; i < count; ++i)
        path += "/" + components[i];
    return path.empty() ? "/" : path;
}

Result<std::filesystem::path> current_directory()
{
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (!cwd)
        return AppError::io(errno);
    return std::filesystem::path(cwd.get());
}

// An open of the path that meets no link on the way stands for the walk of `checked_join`. So does
// one that fails for a missing component: the open refuses any link it meets before that
// component (ELOOP), and the components below a missing one are missing too, so none of them can
// be a link. The walk looks at each component from the start of the path again and says which rule
// a link breaks; on a deep tree of folders still to be made it is most of a transfer's look-ups.
bool reaches_without_a_link(const std::filesystem::path& path)
{
    const int filesystem_root = platform::filesystem_root();
    if (filesystem_root < 0 || !path.is_absolute() || !path.has_relative_path())
        return false;
    // A look-up like the walk's lstat, so straight to the kernel rather than through the
    // replaceable table of calls that change the disk.
    const int fd =
        platform::real_syscalls().open_beneath(filesystem_root, path.relative_path().c_str(), O_PATH | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    return errno == ENOENT;
}

}  // namespace

Result<std::filesystem::path> checked_join(const std::filesystem::path& root, std::string_view rel,
                                           std::string_view label)
{
    TRY(validate_contained_relative_path(label, rel));
    auto joined = root / std::string(rel);
    if (reaches_without_a_link(joined))
        return joined;

    struct stat info {};
    // A root that cannot be examined may simply not exist yet; the opens decide later.
    if (::lstat(root.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
        return path_rule_violation(label, "的目的地根目录是符号链接");

    auto partial = root;
    std::size_t start = 0;
    for (;;) {
        auto slash = rel.find('/', start);
        partial /= std::string(rel.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (::lstat(partial.c_str(), &info) != 0) {
            // A regular file in the middle makes the next look fail with ENOTDIR, an error here.
            if (errno != ENOENT)
                return AppError::io(errno);
        } else if (S_ISLNK(info.st_mode)) {
            return path_rule_violation(label, "经过了符号链接目录");
        }
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return root / std::string(rel);
}

Result<std::filesystem::path> contained_join(const std::filesystem::path& root, std::string_view rel,
                                             std::string_view label)
{
    TRY(validate_contained_relative_path(label, rel));
    return root / std::string(rel);
}

Result<std::filesystem::path> normalize_owned_path(const std::filesystem::path& path, std::string_view label)
{
    if (path.empty())
        return AppError::other(fmt::format("{}不能为空", label));
    auto absolute = path.is_absolute() ? path : TRY(current_directory()) / path;

    // The nearest existing ancestor, looked at without following links: a dangling link counts
    // as existing, so it is resolved (and refused) below rather than walked past.
    auto components = split_components(absolute.string());
    std::size_t existing = components.size();
    for (;;) {
        struct stat info {};
        if (::lstat(join_components(components, existing).c_str(), &info) == 0)
            break;
        if (errno != ENOENT && errno != ENOTDIR)
            return AppError::io(errno);
        if (existing == 0)
            return AppError::other(fmt::format("{}找不到可验证的上级路径", label));
        --existing;
    }

    char resolved[PATH_MAX];
    if (!::realpath(join_components(components, existing).c_str(), resolved))
        return AppError::other(fmt::format("{}的上级路径不可用：{}", label, AppError::io(errno).details()));
    if (existing < components.size()) {
        struct stat info {};
        if (::stat(resolved, &info) != 0 || !S_ISDIR(info.st_mode))
            return AppError::other(fmt::format("{}的最近已存在上级路径不是目录", label));
    }

    auto built = split_components(resolved);
    for (std::size_t i = existing; i < components.size(); ++i) {
        const auto& component = components[i];
        if (component == ".")
            continue;
        if (component == "..") {
            if (built.empty())
                return AppError::other(fmt::format("{}的路径组件越过了文件系统根目录", label));
            built.pop_back();
            continue;
        }
        built.push_back(component);
    }
    auto normalized = join_components(built, built.size());
    // The result is stored and compared as text; a lossy conversion could make two different
    // directories share one key.
    if (!is_valid_utf8(normalized))
        return AppError::other(fmt::format("{}的路径不是有效的 UTF-8 文本", label));
    return std::filesystem::path(normalized);
}

ParentAndName split_parent_and_name(const std::filesystem::path& path)
{
    std::string_view text = path.native();
    while (text.size() > 1 && text.back() == '/')
        text.remove_suffix(1);
    if (text.empty() || text == "/")
        return {};
    auto slash = text.rfind('/');
    if (slash == std::string_view::npos)
        return {std::filesystem::path("."), std::string(text)};
    auto parent = text.substr(0, slash);
    return {std::filesystem::path(parent.empty() ? "/" : std::string(parent)), std::string(text.substr(slash + 1))};
}

bool is_plain_name(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

}  // namespace kelvarin::core

/*
 * Answers the type question from a list of path prefixes: the descriptor's path is read back from
 * /proc/self/fd and compared with the entries in order, and the fallback is asked when none fits.
 * The comparison is on text alone, which is why the constructor first brings the prefixes into the
 * link-free form the kernel reports.
 */
#include "platform/volumes/filesystem_type_override.hpp"

#include <cerrno>
#include <climits>
#include <fmt/format.h>
#include <unistd.h>

namespace kelvarin::platform {

namespace {

// The path the kernel holds for an open descriptor.
Result<std::string> path_of_descriptor(int fd)
{
    auto link = fmt::format("/proc/self/fd/{}", fd);
    char buffer[PATH_MAX];
    ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (length < 0)
        return AppError::io(errno);
    // readlink writes no terminating zero, so the string is built from the returned length.
    return std::string(buffer, static_cast<std::size_t>(length));
}

// A match must end at a component boundary: "/tmp/e2e/share" takes in "/tmp/e2e/share/a" but not
// "/tmp/e2e/shared", where the character after the prefix is "d". The root needs its own test
// because its slash is already part of the prefix.
bool lies_at_or_beneath(std::string_view path, std::string_view prefix)
{
    while (prefix.size() > 1 && prefix.back() == '/')
        prefix.remove_suffix(1);
    if (path.substr(0, prefix.size()) != prefix)
        return false;
    return path.size() == prefix.size() || prefix == "/" || path[prefix.size()] == '/';
}

}  // namespace

// Only the address of `fallback` is kept, so that object has to outlive this one.
FilesystemTypeOverride::FilesystemTypeOverride(std::vector<Entry> entries, const FilesystemTypes& fallback)
    : entries_(std::move(entries)), fallback_(&fallback)
{
    // Descriptors report their paths with links resolved; so must the prefixes.
    for (auto& entry : entries_) {
        std::error_code ignored;
        auto canonical = std::filesystem::weakly_canonical(entry.prefix, ignored);
        // The result is empty when resolving failed; the prefix then stays as it was written.
        if (!canonical.empty())
            entry.prefix = canonical;
    }
}

Result<FilesystemTypeOverride> FilesystemTypeOverride::parse(std::string_view text)
{
    std::vector<Entry> entries;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty())
            continue;
        auto equals = line.find('=');
        // The size test must come before the look at the character after "=". The first "="
        // divides the line, so "nfs=/a=b" means type "nfs" and prefix "/a=b".
        if (equals == 0 || equals == std::string_view::npos || equals + 1 >= line.size() || line[equals + 1] != '/')
            return AppError::other(fmt::format("文件系统类型覆盖项格式应为 类型=/绝对路径：{}", line));
        entries.push_back(Entry{std::string(line.substr(equals + 1)), std::string(line.substr(0, equals))});
    }
    return FilesystemTypeOverride(std::move(entries));
}

Result<std::string> FilesystemTypeOverride::type_name(int fd) const
{
    auto path = TRY(path_of_descriptor(fd));
    // The first matching entry wins, so a narrower prefix has to be listed before a wider one that
    // contains it.
    for (const auto& entry : entries_)
        if (lies_at_or_beneath(path, entry.prefix.native()))
            return entry.type;
    return fallback_->type_name(fd);
}

}  // namespace kelvarin::platform

#include "platform/open_file_holders.hpp"

#include <cctype>
#include <dirent.h>
#include <fmt/format.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kelvarin::platform {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

bool is_number(const char* name)
{
    if (!*name)
        return false;
    for (; *name; ++name) {
        if (!std::isdigit(static_cast<unsigned char>(*name)))
            return false;
    }
    return true;
}

// The names of a directory, read to its end before anything else is opened.
std::vector<std::string> numeric_entries(const std::string& path)
{
    std::vector<std::string> names;
    DirStream dir(::opendir(path.c_str()));
    if (!dir)
        return names;
    while (dirent* entry = ::readdir(dir.get())) {
        if (is_number(entry->d_name))
            names.emplace_back(entry->d_name);
    }
    return names;
}

bool holds_file(const std::string& pid, dev_t device, ino_t inode)
{
    auto fd_directory = fmt::format("/proc/{}/fd", pid);
    for (const auto& fd : numeric_entries(fd_directory)) {
        struct stat info {};
        // stat follows the kernel's link to the open file itself, wherever its path now is.
        if (::stat(fmt::format("{}/{}", fd_directory, fd).c_str(), &info) == 0 && info.st_dev == device &&
            info.st_ino == inode)
            return true;
    }
    return false;
}

}  // namespace

bool file_open_in_another_process(dev_t device, ino_t inode)
{
    const auto self = std::to_string(::getpid());
    const uid_t user = ::getuid();
    for (const auto& pid : numeric_entries("/proc")) {
        struct stat owner {};
        if (pid == self || ::stat(fmt::format("/proc/{}", pid).c_str(), &owner) != 0 || owner.st_uid != user)
            continue;
        if (holds_file(pid, device, inode))
            return true;
    }
    return false;
}

}  // namespace kelvarin::platform

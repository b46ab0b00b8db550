#include "platform/open_file_holders.hpp"

#include <cctype>
#include <fcntl.h>
#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <sys/sysmacros.h>
#include <unordered_map>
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

// The device of every mount of this process's view, by mount id (the first two fields of each
// line of /proc/self/mountinfo, and the third: "major:minor").
std::unordered_map<std::uint64_t, dev_t> mount_devices()
{
    std::unordered_map<std::uint64_t, dev_t> devices;
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::uint64_t id = 0, parent = 0;
        unsigned major_number = 0, minor_number = 0;
        char colon = 0;
        if (fields >> id >> parent >> major_number >> colon >> minor_number && colon == ':')
            devices.emplace(id, makedev(major_number, minor_number));
    }
    return devices;
}

// The file asked about: its inode, and the mount it was found on with that mount's device.
struct FileKey {
    std::uint64_t mount_id = 0;
    dev_t device = 0;
    std::uint64_t inode = 0;
};

// Whether the descriptor's fdinfo names the file: its inode on the same mount, or on a mount of
// the same device (a bind mount of it). The kernel writes fdinfo from its own tables: unlike a stat
// through /proc/<pid>/fd/<n>, reading it asks the file's file system nothing, so a file held open on
// a share that stopped answering cannot hang the question.
bool names_file(const std::string& fdinfo, const std::unordered_map<std::uint64_t, dev_t>& devices, const FileKey& file)
{
    std::ifstream info(fdinfo);
    std::string key;
    std::optional<std::uint64_t> mount_id, file_inode;
    while (info >> key) {
        std::uint64_t value = 0;
        if (key == "mnt_id:" && info >> value)
            mount_id = value;
        else if (key == "ino:" && info >> value)
            file_inode = value;
        else
            info.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    if (!mount_id || !file_inode || *file_inode != file.inode)
        return false;
    if (*mount_id == file.mount_id)
        return true;
    auto it = devices.find(*mount_id);
    return it != devices.end() && it->second == file.device;
}

bool holds_file(const std::string& pid, const std::unordered_map<std::uint64_t, dev_t>& devices, const FileKey& file)
{
    for (const auto& fd : numeric_entries(fmt::format("/proc/{}/fd", pid))) {
        if (names_file(fmt::format("/proc/{}/fdinfo/{}", pid, fd), devices, file))
            return true;
    }
    return false;
}

}  // namespace

bool file_open_in_another_process(const std::filesystem::path& path)
{
    struct statx found {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_MNT_ID, &found) != 0 || !(found.stx_mask & STATX_MNT_ID))
        return false;
    const FileKey file{found.stx_mnt_id, makedev(found.stx_dev_major, found.stx_dev_minor), found.stx_ino};
    const auto self = std::to_string(::getpid());
    const uid_t user = ::getuid();
    const auto devices = mount_devices();
    for (const auto& pid : numeric_entries("/proc")) {
        struct stat owner {};
        if (pid == self || ::stat(fmt::format("/proc/{}", pid).c_str(), &owner) != 0 || owner.st_uid != user)
            continue;
        if (holds_file(pid, devices, file))
            return true;
    }
    return false;
}

}  // namespace kelvarin::platform

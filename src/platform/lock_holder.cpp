#include "platform/lock_holder.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace kelvarin::platform {

std::optional<pid_t> flock_holder(int fd)
{
    struct stat file {};
    if (::fstat(fd, &file) != 0)
        return std::nullopt;
    // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10952939 0 EOF": the device's major and minor in hex,
    // the inode in decimal. Lines of processes waiting for a lock carry "->" and hold nothing.
    std::ifstream table("/proc/locks");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string ordinal, kind, mode, access, device;
        long long pid = 0;
        if (!(fields >> ordinal >> kind) || kind != "FLOCK" || !(fields >> mode >> access >> pid >> device) || pid <= 0)
            continue;
        unsigned major_number = 0, minor_number = 0;
        unsigned long long inode = 0;
        if (std::sscanf(device.c_str(), "%x:%x:%llu", &major_number, &minor_number, &inode) != 3)
            continue;
        if (major_number == major(file.st_dev) && minor_number == minor(file.st_dev) && inode == file.st_ino)
            return static_cast<pid_t>(pid);
    }
    return std::nullopt;
}

bool process_stopped(pid_t pid)
{
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    // The state follows the command's name, which is in parentheses and may hold any character.
    const auto closing = text.rfind(')');
    if (closing == std::string::npos || closing + 2 >= text.size())
        return false;
    const char state = text[closing + 2];
    return state == 'T' || state == 't';
}

}  // namespace kelvarin::platform

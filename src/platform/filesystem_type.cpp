/*
 * Turns the magic number fstatfs reports for a descriptor into a type name by searching a fixed
 * table. A number the table lacks still yields a name, so an error can come from the system call
 * alone.
 */
#include "platform/filesystem_type.hpp"

#include "platform/syscalls.hpp"

#include <cerrno>
#include <fmt/format.h>

namespace kelvarin::platform {

namespace {
struct MagicName {
    unsigned long magic;
    const char* name;
};
// Magic numbers from linux/magic.h and the file systems' own sources (exFAT, NTFS and FUSE are
// not all in that header).
constexpr MagicName kMagicNames[] = {
    {0xEF53, "ext4"},       {0x9123683E, "btrfs"}, {0x58465342, "xfs"},   {0x01021994, "tmpfs"},
    {0x2011BAB0, "exfat"},  {0x4d44, "msdos"},     {0x5346544e, "ntfs"},  {0x7366746e, "ntfs"},
    {0x65735546, "fuseblk"}, {0xFF534D42, "cifs"}, {0xFE534D42, "smb2"},  {0x6969, "nfs"},
    {0x794c7630, "overlay"}, {0x482b, "hfsplus"},  {0x4244, "hfs"},       {0x9660, "iso9660"},
    {0x15013346, "udf"},    {0x73717368, "squashfs"}, {0x2fc12fc1, "zfs"}, {0xF2F52010, "f2fs"},
};
}  // namespace

std::string filesystem_type_name_for_magic(unsigned long magic)
{
    // Two numbers may share a name, as "ntfs" does, but no number appears twice, so the order of
    // the rows does not matter.
    for (const auto& entry : kMagicNames)
        if (entry.magic == magic)
            return entry.name;
    return fmt::format("unknown-0x{:x}", magic);
}

Result<std::string> filesystem_type_name(int fd)
{
    struct statfs info{};
    // A signal can interrupt the call, so EINTR asks again; any other errno ends the loop as the
    // error.
    while (sys().fstatfs(fd, &info) != 0) {
        if (errno != EINTR)
            return AppError::io(errno);
    }
    return filesystem_type_name_for_magic(static_cast<unsigned long>(info.f_type));
}

bool is_smb_type_name(std::string_view name) { return name == "cifs" || name == "smb2" || name == "smb3" || name == "smbfs"; }

}  // namespace kelvarin::platform

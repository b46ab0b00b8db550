/*
 * Turns the magic number that statfs or fstatfs reports into a short type name and answers what a
 * file system can do by looking that name up in fixed lists. Rules match the names by exact text,
 * so a new entry in the magic table gets the default answer of each rule until it is added to that
 * rule's list as well. Engines reach the lookup through a `FilesystemTypes` object; which one the
 * process uses is settled at the first request and kept from then on.
 */
#include "platform/volumes/filesystem_type.hpp"

#include "platform/volumes/filesystem_type_override.hpp"
#include "platform/syscalls.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <map>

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

// A linear scan in which several magics may share a name: both NTFS numbers give "ntfs". ext2 and
// ext3 carry the same 0xEF53 as ext4 and so read as "ext4" too. A number outside the table, say
// 0x1234, becomes "unknown-0x1234", which none of the lists below contain.
std::string filesystem_type_name_for_magic(unsigned long magic)
{
    for (const auto& entry : kMagicNames)
        if (entry.magic == magic)
            return entry.name;
    return fmt::format("unknown-0x{:x}", magic);
}

Result<std::string> filesystem_type_name(int fd)
{
    struct statfs info{};
    // An interrupted call is simply repeated; any other errno ends the loop as an I/O error, so
    // `info` is filled whenever the code below it runs.
    while (sys().fstatfs(fd, &info) != 0) {
        if (errno != EINTR)
            return AppError::io(errno);
    }
    // Where `f_type` and long are both 32 bits and signed, 0xFF534D42 arrives as a negative
    // number; the cast restores the bit pattern the table is compared with.
    return filesystem_type_name_for_magic(static_cast<unsigned long>(info.f_type));
}

namespace {

// A type without an entry is shown under its internal name, as "squashfs" and "iso9660" are, and
// so is an "unknown-0x…" text.
std::string display_name(const std::string& type)
{
    static const std::map<std::string, std::string, std::less<>> kShown = {
        {"ext4", "ext4"},   {"btrfs", "Btrfs"}, {"xfs", "XFS"},         {"tmpfs", "tmpfs"}, {"exfat", "exFAT"},
        {"msdos", "FAT"},   {"vfat", "FAT"},    {"ntfs", "NTFS"},       {"ntfs3", "NTFS"},  {"fuseblk", "FUSE"},
        {"cifs", "SMB"},    {"smb2", "SMB"},    {"smb3", "SMB"},        {"nfs", "NFS"},     {"hfsplus", "HFS+"},
        {"hfs", "HFS"},     {"udf", "UDF"},     {"overlay", "overlay"}, {"zfs", "ZFS"},     {"f2fs", "F2FS"},
    };
    auto found = kShown.find(type);
    return found != kShown.end() ? found->second : type;
}

}  // namespace

std::string filesystem_display_name_at(const std::filesystem::path& path)
{
    // Only a text depends on it: a plain statfs, walking up past names that are not there yet.
    for (auto at = path; !at.empty(); at = at.parent_path()) {
        struct statfs info {};
        if (::statfs(at.c_str(), &info) == 0)
            return display_name(filesystem_type_name_for_magic(static_cast<unsigned long>(info.f_type)));
        // Only a missing name sends the walk upwards: for /mnt/card/new/sub with just /mnt/card
        // present, two lookups fail and the third names the card's file system. Errors such as a
        // denied access stop it. The parent of "/" is "/" itself, so without the second test the
        // loop could not end there; a relative path runs out to an empty one instead.
        if (errno != ENOENT || at == at.parent_path())
            break;
    }
    return "目的地";
}

bool is_smb_type_name(std::string_view name) { return name == "cifs" || name == "smb2" || name == "smb3" || name == "smbfs"; }

// Expects the names of the magic table: "msdos" is listed, while the mount table's "vfat" would
// come out as Unknown.
RenameNoReplaceSupport rename_no_replace_support(std::string_view type_name)
{
    constexpr std::string_view kSupported[] = {"ext4", "btrfs", "xfs", "tmpfs", "exfat", "msdos", "ntfs",
                                               "f2fs", "overlay", "hfsplus", "hfs", "udf"};
    for (auto name : kSupported)
        if (type_name == name)
            return RenameNoReplaceSupport::Supported;
    if (type_name == "nfs")
        return RenameNoReplaceSupport::Unsupported;
    // Reached by "fuseblk", "cifs", "smb2", "zfs" and the "unknown-0x…" names, among others;
    // nothing is claimed about them.
    return RenameNoReplaceSupport::Unknown;
}

// The same names as in the rename list except "overlay". False is the cautious answer for an
// unlisted type, since it keeps the separate flush for each folder.
bool syncfs_covers_every_folder(std::string_view type_name)
{
    constexpr std::string_view kLocal[] = {"ext4", "btrfs", "xfs",  "tmpfs",   "exfat", "msdos",
                                           "ntfs", "f2fs",  "hfs", "hfsplus", "udf"};
    for (auto name : kLocal)
        if (type_name == name)
            return true;
    return false;
}

// Each name here is also in the list of `syncfs_covers_every_folder`, so true here implies true
// there; keep it so when adding a type. "exfat" shows the reverse does not hold: covered, but not
// flushed to the medium.
bool syncfs_flushes_device_cache(std::string_view type_name)
{
    // Journalled or memory-only file systems: their sync_fs commits with a cache flush (or has
    // no device).
    constexpr std::string_view kFlushing[] = {"ext4", "btrfs", "xfs", "tmpfs", "f2fs"};
    for (auto name : kFlushing)
        if (type_name == name)
            return true;
    return false;
}

// An unlisted type answers true here, the opposite default to the two syncfs rules: only "hfs" is
// exempt.
bool has_folder_fsync(std::string_view type_name) { return type_name != "hfs"; }

bool keeps_files_in_memory(std::string_view type_name) { return type_name == "tmpfs"; }

namespace {

class RealFilesystemTypes final : public FilesystemTypes {
public:
    Result<std::string> type_name(int fd) const override { return filesystem_type_name(fd); }
};

#ifdef KELVARIN_TEST_HOOKS
const FilesystemTypes& filesystem_types_from_environment()
{
    // The lambda runs once, even when several threads make the first call together, so later
    // changes to the variable have no effect. Unset and empty both mean the real types.
    static const FilesystemTypes* const chosen = []() -> const FilesystemTypes* {
        const char* text = std::getenv("KELVARIN_TEST_FILESYSTEM_TYPES");
        if (!text || !*text)
            return &real_filesystem_types();
        auto parsed = FilesystemTypeOverride::parse(text);
        if (parsed.is_error()) {
            std::fprintf(stderr, "KELVARIN_TEST_FILESYSTEM_TYPES: %s\n", parsed.error().message().c_str());
            // Going on with the real types would let a test with a mistyped entry run down the
            // ordinary road unnoticed.
            std::abort();
        }
        return new FilesystemTypeOverride(parsed.release_value());   // lives as long as the process
    }();
    return *chosen;
}
#endif

}  // namespace

// `FilesystemTypeOverride` keeps a pointer to this object as its default fallback, so it must be
// one lasting instance and not a temporary.
const FilesystemTypes& real_filesystem_types()
{
    static const RealFilesystemTypes real;
    return real;
}

const FilesystemTypes& system_filesystem_types()
{
#ifdef KELVARIN_TEST_HOOKS
    return filesystem_types_from_environment();
#else
    return real_filesystem_types();
#endif
}

}  // namespace kelvarin::platform

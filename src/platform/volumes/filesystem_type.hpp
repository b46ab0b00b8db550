#pragma once
// The name of the file system a descriptor lives on, as the publish-strategy and protocol rules
// name them ("ext4", "exfat", "msdos", "cifs" …), and what each can do.

#include "result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace kelvarin::platform {

Result<std::string> filesystem_type_name(int fd);
// For a magic number fstatfs reported; unknown ones read as "unknown-0x<hex>".
std::string filesystem_type_name_for_magic(unsigned long magic);
// The file system as a user knows it, for texts that name it ("exFAT", "FUSE", "SMB" …): the
// type of the folder at or above `path` that can be looked at; "目的地" (the destination) when none.
std::string filesystem_display_name_at(const std::filesystem::path& path);

// SMB mounts: the Linux kernel client reports "cifs" or "smb2"; the mount table also says "smb3".
bool is_smb_type_name(std::string_view name);

// Whether renameat2(RENAME_NOREPLACE) works on a file system, as far as its kernel driver is
// known: the local drivers (ext4, btrfs, xfs, tmpfs, exfat, vfat, ntfs3, f2fs, overlay, hfs+,
// udf) support it; NFS refuses every rename flag. FUSE volumes and unknown types depend on their
// implementation and must be probed.
enum class RenameNoReplaceSupport { Supported, Unsupported, Unknown };
RenameNoReplaceSupport rename_no_replace_support(std::string_view type_name);

// Whether one syncfs makes every new name and written byte on a file system durable, as a
// flush of each folder and file would: true for the local kernel drivers, whose syncfs writes
// back the whole volume and its device. A FUSE volume's syncfs may reach no daemon at all, and a
// network client's does not stand for its per-folder flushes: those keep one flush per folder.
bool syncfs_covers_every_folder(std::string_view type_name);

// Whether a syncfs of a file system ends with a flush of its device's cache, so that what it
// wrote is on the medium: false for exFAT, FAT, NTFS, UDF and HFS, whose drivers write the
// device's buffers at syncfs but issue the cache flush only at fsync (cards and shuttle drives
// are exactly these), and for anything not known to flush it.
bool syncfs_flushes_device_cache(std::string_view type_name);

// Whether a file system's driver flushes a folder on fsync: classic HFS has none and answers
// EINVAL for every folder.
bool has_folder_fsync(std::string_view type_name);

// Whether a file system keeps its files in memory (tmpfs): their cached pages are the medium
// itself, so a read of them is a read of the medium, a flush has nothing to write and pages
// cannot be dropped to make a later read come from anywhere else.
bool keeps_files_in_memory(std::string_view type_name);

// Where the file-system type of a descriptor comes from. Engines take one (by constructor or
// parameter) so that unit tests can put a `FilesystemTypeOverride` in place and take the
// exclusive-publish or SMB roads on an ordinary local volume.
class FilesystemTypes {
public:
    virtual ~FilesystemTypes() = default;
    virtual Result<std::string> type_name(int fd) const = 0;
};

// The system's answer: fstatfs through the system-call table.
//
// In the KELVARIN_TEST_HOOKS build only, the environment variable KELVARIN_TEST_FILESYSTEM_TYPES
// (read once, at the first call) replaces the answer for chosen directories, so end-to-end tests
// can drive the running program down those roads. It holds one entry per line, each
// "<type>=<absolute path prefix>"; a descriptor whose path is the prefix or lies beneath it
// reports <type>. For example "nfs=/tmp/e2e/exclusive" (no no-replace rename, the real
// volume's extended attributes: the exclusive road) or "cifs=/tmp/e2e/share" (the SMB refusal).
// A malformed value stops the program at that first call with a message on standard error.
const FilesystemTypes& system_filesystem_types();

// fstatfs only, never overridden.
const FilesystemTypes& real_filesystem_types();

}  // namespace kelvarin::platform

#pragma once
// A real file system that a test mounts on a folder of its own and takes down again: a memory-backed
// one (tmpfs), or an ext4 image on a loop device as a work disk is formatted (its top folder belongs
// to root). Mounting needs the right to (root in the test containers); without it `ready()` is false
// and `why_not()` says why, and the test skips.

#include <filesystem>
#include <string>

namespace kelvarin::testing {

class ScratchVolume {
public:
    enum class Kind { Memory, Ext4Image };

    // Mounts at `mount_point` (created when missing); an image is kept beside it, named after it.
    ScratchVolume(Kind kind, std::filesystem::path mount_point);
    ~ScratchVolume();
    ScratchVolume(const ScratchVolume&) = delete;
    ScratchVolume& operator=(const ScratchVolume&) = delete;

    bool ready() const { return ready_; }
    const std::string& why_not() const { return why_not_; }
    const std::filesystem::path& path() const { return mount_point_; }

    // Whether anything may be added to the top folder. A root-owned top refuses a user; a test run
    // as root is refused only by the immutable flag, which this sets or clears. False when the file
    // system keeps no such flag.
    bool set_top_writable(bool writable) const;
    // Mounts it again read-only, as a disk the system could not write (or a locked card) is.
    bool remount_read_only() const;
    // An ext4 image only: raises an error in the file system as a failing write would, after
    // which the kernel takes no more writes there, as it does to a disk mounted with
    // errors=remount-ro (whether its mount flags say so depends on the kernel). Works while
    // files there are open for writing, which a remount does not.
    bool fail_into_read_only() const;

    // An ext4 image only: unmounts it, leaving its mount point an empty folder of the disk above, as
    // a disk unplugged from a mount point of its own choosing (fstab, by hand) does; false when it
    // is in use, unless `while_in_use`: then it is detached as `umount -l` does, what is open there
    // still reaching it. `plug_back` mounts the image there again.
    bool unplug(bool while_in_use = false);
    bool plug_back();

    // Mounts the same file system at `mount_point` instead, as a desktop does when a disk comes back
    // while its folder is taken ("LABEL1" for "LABEL") or a disk's folder is renamed: it is bound
    // there first and then detached where it was (what is open there still reaching it), and the
    // folder it left is removed. Moved back the same way.
    bool move_to(const std::filesystem::path& mount_point);

private:
    std::filesystem::path mount_point_;
    std::filesystem::path image_;
    bool ready_ = false;
    std::string why_not_;
};

}  // namespace kelvarin::testing

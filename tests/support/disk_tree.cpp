/*
 * Builds the tree from real directories, small files and relative symlinks, so it works wherever
 * the root lies. A disk gets its device directory under sys/devices, then one link by number and
 * one by name. Partitions, mappers and udev records find a device again through its name link, so
 * a device has to be added before anything refers to it. Mount lines are kept in memory, and the
 * whole mountinfo file is rewritten from them on each change.
 */
#include "support/disk_tree.hpp"

#include "support/test_support.hpp"

#include <cctype>
#include <fmt/format.h>
#include <fstream>
#include <string_view>

namespace kelvarin::testing {

namespace fs = std::filesystem;

namespace {

std::string numbers(unsigned major, unsigned minor) { return std::to_string(major) + ":" + std::to_string(minor); }

// The kernel's escapes for white space and backslashes in mount paths.
std::string escaped(const std::string& path)
{
    // Each escape is a backslash and three octal digits: "/media/My Card" becomes
    // "/media/My\040Card". The backslash is escaped too, so a path that really contains the text
    // "\040" is not read back as one with a space.
    std::string out;
    for (char c : path) {
        if (c == ' ')
            out += "\\040";
        else if (c == '\t')
            out += "\\011";
        else if (c == '\\')
            out += "\\134";
        else
            out += c;
    }
    return out;
}

void link(const fs::path& at, const fs::path& target)
{
    fs::create_directories(at.parent_path());
    // Creating a symlink fails where the name is taken, so an older link is removed first; this is
    // what lets a later device take over a label or UUID. The target is stored as given and need
    // not exist: no code here creates the nodes the dev links point to.
    fs::remove(at);
    fs::create_directory_symlink(target, at);
}

}  // namespace

DiskTree::DiskTree(fs::path root) : root_(std::move(root))
{
    fs::create_directories(root_ / "proc/self");
    fs::create_directories(root_ / "sys/dev/block");
    fs::create_directories(root_ / "sys/class/block");
    fs::create_directories(root_ / "dev/disk/by-uuid");
    fs::create_directories(root_ / "dev/disk/by-partuuid");
    // With no mounts yet this writes an empty table, so a reader finds the file from the start.
    write_mountinfo();
}

void DiskTree::add_disk(const std::string& name, unsigned major, unsigned minor, const std::string& bus, bool removable)
{
    auto device = fs::path("devices") / bus / "block" / name;
    fs::create_directories(root_ / "sys" / device);
    write_file(root_ / "sys" / device / "dev", numbers(major, minor) + "\n");
    write_file(root_ / "sys" / device / "removable", removable ? "1\n" : "0\n");
    // Seen from sys/dev/block, "../.." is sys, so the link "8:16" leads to
    // sys/devices/<bus>/block/sdb.
    link(root_ / "sys/dev/block" / numbers(major, minor), fs::path("../..") / device);
    link(root_ / "sys/class/block" / name, fs::path("../..") / device);
}

void DiskTree::add_partition(const std::string& disk, const std::string& name, unsigned major, unsigned minor,
                             std::optional<std::string> uuid, std::optional<std::string> partuuid)
{
    // The name link reads "../../devices/<bus>/block/sdb"; taking it relative to "../.." leaves
    // "devices/<bus>/block/sdb", below which the partition's directory is nested. read_symlink
    // throws if the disk was not added.
    auto disk_device = fs::read_symlink(root_ / "sys/class/block" / disk).lexically_relative("../..");
    auto device = disk_device / name;
    fs::create_directories(root_ / "sys" / device);
    write_file(root_ / "sys" / device / "dev", numbers(major, minor) + "\n");
    // The kernel gives this file to partitions only, so its presence tells one from a whole disk.
    write_file(root_ / "sys" / device / "partition", "1\n");
    link(root_ / "sys/dev/block" / numbers(major, minor), fs::path("../..") / device);
    link(root_ / "sys/class/block" / name, fs::path("../..") / device);
    if (uuid)
        link_uuid(name, *uuid);
    if (partuuid) {
        link(root_ / "dev/disk/by-partuuid" / *partuuid, fs::path("../..") / name);
        record_udev_property(name, "ID_PART_ENTRY_UUID", *partuuid);
    }
}

void DiskTree::link_uuid(const std::string& name, const std::string& uuid)
{
    link(root_ / "dev/disk/by-uuid" / uuid, fs::path("../..") / name);
    record_udev_property(name, "ID_FS_UUID_ENC", uuid);
}

void DiskTree::link_label(const std::string& name, const std::string& label)
{
    // udev writes a byte it keeps out of link names (space, "/", "\\" …) as \xHH; this tree escapes
    // every byte that is not a letter, a digit or one of a few marks, so readers meet the escape.
    std::string link_name;
    // "My Card" becomes "My\x20Card", and a letter of two UTF-8 bytes becomes two escapes. The
    // unsigned type matters: isalnum does not accept negative values, which bytes from 0x80 up
    // would be as a signed char.
    for (unsigned char c : label) {
        if (std::isalnum(c) || std::string_view("#+-.:=@_").find(static_cast<char>(c)) != std::string_view::npos)
            link_name += static_cast<char>(c);
        else
            link_name += fmt::format("\\x{:02x}", c);
    }
    link(root_ / "dev/disk/by-label" / link_name, fs::path("../..") / name);
    record_udev_property(name, "ID_FS_LABEL_ENC", link_name);
}

void DiskTree::record_udev_property(const std::string& name, const std::string& key, const std::string& value) const
{
    // udev names a record after the device's number, so a partition with 8:17 has the record
    // "b8:17". The number is read from the device's own dev file.
    std::ifstream numbers_in(root_ / "sys/class/block" / name / "dev");
    std::string numbers;
    std::getline(numbers_in, numbers);
    fs::create_directories(root_ / "run/udev/data");
    const auto record = root_ / "run/udev/data" / ("b" + numbers);
    std::string kept;
    std::ifstream in(record);
    // Lines of other keys are carried over and an older line of this key is dropped, so the last
    // value wins. The "=" in the prefix keeps a key from matching a longer one that starts the
    // same. A missing record reads as empty.
    for (std::string line; std::getline(in, line);)
        if (!line.starts_with("E:" + key + "="))
            kept += line + "\n";
    // Opening the stream truncates the record, so the old lines have to be read before this.
    std::ofstream(record) << kept << "E:" << key << "=" << value << "\n";
}

void DiskTree::add_mapper(const std::string& name, unsigned major, unsigned minor, const std::vector<std::string>& members)
{
    add_disk(name, major, minor, kVirtualBus);
    auto device = fs::read_symlink(root_ / "sys/class/block" / name).lexically_relative("../..");
    for (const auto& member : members) {
        auto member_device = fs::read_symlink(root_ / "sys/class/block" / member).lexically_relative("../..");
        // Five steps up from sys/devices/virtual/block/dm-0/slaves lead to sys, where
        // member_device starts. The count holds because kVirtualBus is a single path component.
        link(root_ / "sys" / device / "slaves" / member, fs::path("../../../../..") / member_device);
    }
}

void DiskTree::add_mount(const fs::path& mount_point, unsigned major, unsigned minor, const std::string& fs_type,
                         const std::string& source)
{
    // A line reads, for example, "100 1 8:17 / /media/My\040Card rw,relatime shared:1 - exfat
    // /dev/sdb1 rw". Ids go on rising after clear_mounts, so none is used twice in one tree.
    mount_lines_.push_back(std::to_string(next_mount_id_++) + " 1 " + numbers(major, minor) + " / " +
                           escaped(mount_point.string()) + " rw,relatime shared:1 - " + fs_type + " " + escaped(source) +
                           " rw");
    write_mountinfo();
}

void DiskTree::clear_mounts()
{
    mount_lines_.clear();
    write_mountinfo();
}

void DiskTree::write_mountinfo() const
{
    std::string text;
    for (const auto& line : mount_lines_)
        text += line + "\n";
    write_file(root_ / "proc/self/mountinfo", text);
}

}  // namespace kelvarin::testing

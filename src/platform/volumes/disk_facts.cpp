#include "platform/volumes/disk_facts.hpp"

#include "platform/io_error_kind.hpp"

#include <algorithm>
#include <blkid/blkid.h>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace kelvarin::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUnrecognised = "系统未能识别本地存储设备";

std::optional<std::string> read_trimmed(const fs::path& file)
{
    std::ifstream in(file);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto end = text.find_last_not_of(" \t\r\n");
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

// The facts that follow from where a whole disk hangs in the device tree.
struct BusFacts {
    std::optional<std::string> bus;
    bool disk_image = false;
    bool is_virtual = false;
    bool removable = false;
};

bool component_starts_with(const fs::path& path, std::string_view prefix)
{
    return std::any_of(path.begin(), path.end(), [&](const fs::path& part) { return part.string().starts_with(prefix); });
}

// The bus is read from the controllers on the device's sysfs path, outermost adapter first:
// a SATA disk in a USB enclosure is a USB disk.
std::optional<std::string> bus_from_device_path(const fs::path& device_path)
{
    if (component_starts_with(device_path, "usb"))
        return "USB";
    if (component_starts_with(device_path, "thunderbolt") || component_starts_with(device_path, "domain"))
        return "Thunderbolt";
    if (component_starts_with(device_path, "fw") || component_starts_with(device_path, "firewire"))
        return "FireWire";
    if (component_starts_with(device_path, "mmc"))
        return "Secure Digital";
    if (component_starts_with(device_path, "nvme"))
        return "NVMe";
    if (component_starts_with(device_path, "ata"))
        return "SATA";
    if (component_starts_with(device_path, "virtio"))
        return "Virtual Interface";
    if (component_starts_with(device_path, "host") && component_starts_with(device_path, "target"))
        return "SCSI";
    return std::nullopt;
}

bool is_external_bus(const std::optional<std::string>& bus)
{
    return bus == "USB" || bus == "Thunderbolt" || bus == "FireWire" || bus == "Secure Digital";
}

std::vector<std::string> directory_names(const fs::path& directory)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The `by-<kind>` link of udev that points at `name`, read as the UUID text it is named by.
std::optional<std::string> udev_link_naming(const fs::path& root, std::string_view kind, std::string_view name)
{
    std::error_code ec;
    auto directory = root / "dev/disk" / (std::string("by-") + std::string(kind));
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code link_error;
        auto target = fs::read_symlink(it->path(), link_error);
        if (!link_error && target.filename() == name)
            return it->path().filename().string();
    }
    return std::nullopt;
}

// udev names a by-label link after the label with every byte it keeps out of link names (space,
// "/", "\\" …) written as "\xHH".
std::string udev_unescaped(std::string_view name)
{
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    std::string text;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hex(name[i + 2]) && hex(name[i + 3])) {
            text.push_back(static_cast<char>(std::stoi(std::string(name.substr(i + 2, 2)), nullptr, 16)));
            i += 3;
        } else {
            text.push_back(name[i]);
        }
    }
    return text;
}

// The properties udev probed on the very device `node` names (sysfs), from its record of it
// (/run/udev/data/b<major>:<minor>, lines "E:KEY=value"). Its by-label and by-uuid links point at
// one device per name only: two cards of one camera carry the same label (and a cloned card the
// same serial), and the link names whichever udev met last.
std::map<std::string, std::string, std::less<>> udev_properties(const fs::path& root, const fs::path& node)
{
    std::map<std::string, std::string, std::less<>> properties;
    const auto numbers = read_trimmed(node / "dev");
    if (!numbers || numbers->empty() || numbers->find('/') != std::string::npos)
        return properties;
    std::ifstream in(root / "run/udev/data" / ("b" + *numbers));
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("E:"))
            continue;
        const auto equals = line.find('=');
        if (equals != std::string::npos)
            properties.emplace(line.substr(2, equals - 2), line.substr(equals + 1));
    }
    return properties;
}

// A property in udev's escaped form ("_ENC": every byte it keeps out of names written "\xHH"),
// read back as the bytes the file system holds.
std::optional<std::string> udev_encoded_property(const std::map<std::string, std::string, std::less<>>& properties,
                                                 std::string_view key)
{
    auto found = properties.find(key);
    if (found == properties.end() || found->second.empty())
        return std::nullopt;
    return udev_unescaped(found->second);
}

// libblkid's cache, for systems without udev's links; it never probes devices the process may
// not read.
std::optional<std::string> blkid_cached_tag(const char* tag, const std::string& device)
{
    char* value = blkid_get_tag_value(nullptr, tag, device.c_str());
    if (!value)
        return std::nullopt;
    std::string text(value);
    std::free(value);
    return text;
}

}  // namespace

DiskFacts::DiskFacts(fs::path root) : root_(std::move(root)) {}

Result<std::vector<MountEntry>> DiskFacts::mounts() const
{
    std::ifstream in(root_ / "proc/self/mountinfo");
    if (!in)
        return io_error(IoKind::Other, "无法读取挂载表");
    std::ostringstream text;
    text << in.rdbuf();
    return parse_mountinfo(text.str());
}

namespace {

class SysfsReader {
public:
    explicit SysfsReader(const fs::path& root) : root_(root), sys_(root / "sys") {}

    std::optional<fs::path> node_by_numbers(unsigned major, unsigned minor) const
    {
        return resolve(sys_ / "dev/block" / (std::to_string(major) + ":" + std::to_string(minor)));
    }
    std::optional<fs::path> node_by_name(std::string_view name) const
    {
        if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
            return std::nullopt;
        return resolve(sys_ / "class/block" / std::string(name));
    }
    // "/dev/sdb1", "/dev/mapper/vg-data" (a link to ../dm-0) → the kernel name.
    std::optional<std::string> name_of_device_file(std::string_view source) const
    {
        if (!source.starts_with("/dev/"))
            return std::nullopt;
        std::error_code ec;
        auto inside = fs::weakly_canonical(root_ / fs::path(source).relative_path(), ec);
        if (ec)
            return std::nullopt;
        return inside.filename().string();
    }

    static bool is_partition(const fs::path& node) { return fs::exists(node / "partition"); }
    static fs::path whole_of(const fs::path& node) { return is_partition(node) ? node.parent_path() : node; }

    BusFacts bus_facts(const fs::path& whole, int depth = 0) const
    {
        BusFacts facts;
        auto device_path = whole.lexically_relative(sys_);
        auto name = whole.filename().string();
        auto slaves = directory_names(whole / "slaves");
        if (!slaves.empty() && depth < 8) {
            // A mapper or RAID volume is as physical, removable and external as the disks it
            // is built on; one image or virtual member makes it virtual.
            for (const auto& slave : slaves) {
                auto node = node_by_name(slave);
                if (!node)
                    continue;
                auto member = bus_facts(whole_of(*node), depth + 1);
                facts.disk_image |= member.disk_image;
                facts.is_virtual |= member.is_virtual;
                facts.removable |= member.removable;
                if (!facts.bus)
                    facts.bus = member.bus;
            }
            return facts;
        }
        if (name.starts_with("loop")) {
            facts.disk_image = true;
        } else if (device_path.begin() != device_path.end() && *device_path.begin() == "devices" &&
                   std::next(device_path.begin()) != device_path.end() && *std::next(device_path.begin()) == "virtual") {
            facts.is_virtual = true;
        } else {
            facts.bus = bus_from_device_path(device_path);
        }
        facts.removable = read_trimmed(whole / "removable") == "1";
        return facts;
    }

private:
    static std::optional<fs::path> resolve(const fs::path& link)
    {
        std::error_code ec;
        auto node = fs::canonical(link, ec);
        if (ec)
            return std::nullopt;
        return node;
    }

    fs::path root_;
    fs::path sys_;
};

void apply_bus_facts(DiskInfo& info, const BusFacts& facts)
{
    info.removable_media_or_external_device = facts.removable || is_external_bus(facts.bus);
    info.ejectable = info.removable_media_or_external_device;
    info.internal = !info.removable_media_or_external_device;
    if (facts.disk_image) {
        info.bus_protocol = "Disk Image";
        info.virtual_or_physical = "Virtual";
    } else if (facts.is_virtual) {
        info.virtual_or_physical = "Virtual";
        info.bus_protocol = facts.bus;
    } else {
        info.bus_protocol = facts.bus;
        if (facts.bus && *facts.bus != "Virtual Interface")
            info.virtual_or_physical = "Physical";
    }
}

}  // namespace

Result<DiskInfo> DiskFacts::volume_info(const fs::path& mount_point) const
{
    auto table = TRY(mounts());
    const auto* entry = mount_at(table, mount_point);
    if (!entry)
        return io_error(IoKind::Other, std::string(kUnrecognised));

    SysfsReader sysfs(root_);
    std::optional<fs::path> node;
    if (entry->major != 0)
        node = sysfs.node_by_numbers(entry->major, entry->minor);
    if (!node)
        if (auto name = sysfs.name_of_device_file(entry->source))
            node = sysfs.node_by_name(*name);
    if (!node)
        return io_error(IoKind::Other, std::string(kUnrecognised));

    DiskInfo info;
    auto name = node->filename().string();
    auto whole = SysfsReader::whole_of(*node);
    info.device_identifier = name;
    info.parent_whole_disk = whole.filename().string();
    info.physical_stores = directory_names(whole / "slaves");
    apply_bus_facts(info, sysfs.bus_facts(whole));

    // The device's own record first; the links only where udev keeps none (an older udev, a
    // container that sees /dev but not /run/udev).
    const auto udev = udev_properties(root_, *node);
    info.volume_uuid = udev_encoded_property(udev, "ID_FS_UUID_ENC");
    if (!info.volume_uuid)
        info.volume_uuid = udev_link_naming(root_, "uuid", name);
    info.disk_uuid = udev_encoded_property(udev, "ID_PART_ENTRY_UUID");
    if (!info.disk_uuid)
        info.disk_uuid = udev_link_naming(root_, "partuuid", name);
    info.volume_label = udev_encoded_property(udev, "ID_FS_LABEL_ENC");
    if (!info.volume_label)
        if (auto label = udev_link_naming(root_, "label", name))
            info.volume_label = udev_unescaped(*label);
    if (root_ == "/" && !info.volume_uuid && !info.disk_uuid) {
        info.volume_uuid = blkid_cached_tag("UUID", device_node(name));
        info.disk_uuid = blkid_cached_tag("PARTUUID", device_node(name));
    }
    if (root_ == "/" && !info.volume_label)
        info.volume_label = blkid_cached_tag("LABEL", device_node(name));
    return info;
}

Result<DiskInfo> DiskFacts::whole_disk_info(std::string_view whole_disk) const
{
    SysfsReader sysfs(root_);
    auto node = sysfs.node_by_name(whole_disk);
    if (!node)
        return io_error(IoKind::Other, "无法读取磁盘信息：" + std::string(kUnrecognised));
    DiskInfo info;
    info.device_identifier = std::string(whole_disk);
    apply_bus_facts(info, sysfs.bus_facts(SysfsReader::whole_of(*node)));
    return info;
}

std::string DiskFacts::whole_disk_id(std::string_view name) const
{
    auto node = SysfsReader(root_).node_by_name(name);
    if (!node)
        return std::string(name);
    return SysfsReader::whole_of(*node).filename().string();
}

std::string DiskFacts::device_node(std::string_view name) const
{
    // Beneath the root like every other fact, so that a fake tree never names a real device.
    return (root_ / "dev" / std::string(name)).string();
}

namespace {

#ifdef KELVARIN_TEST_HOOKS
const DiskFacts* disk_facts_from_environment()
{
    const char* root = std::getenv("KELVARIN_TEST_DISK_FACTS_ROOT");
    if (!root || !*root)
        return nullptr;
    return new DiskFacts(root);   // lives as long as the process
}
#endif

}  // namespace

const DiskFacts& system_disk_facts()
{
    // Never destroyed, like the seam's: the device watcher thread reads it until the process is
    // gone, also while static objects are torn down at exit.
    static const DiskFacts* const real = new DiskFacts("/");
#ifdef KELVARIN_TEST_HOOKS
    static const DiskFacts* const chosen = disk_facts_from_environment();
    if (chosen)
        return *chosen;
#endif
    return *real;
}

}  // namespace kelvarin::platform

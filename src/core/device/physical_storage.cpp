/*
 * Judges from a disk record whether a real device stands behind it. A disk image is refused first,
 * then the record's own verdict decides, and only without a clear verdict does the bus name count.
 * A record that settles nothing ends in an error, so doubt is never taken as proof.
 */
#include "core/device/physical_storage.hpp"

#include "core/encoding/ascii_text.hpp"
#include "platform/io_error_kind.hpp"

#include <algorithm>
#include <string>

namespace kelvarin::core::device {

namespace {

std::string trimmed_lower(std::string_view text) { return ascii_lower(trim_ascii_white_space(text)); }

AppError refused() { return platform::io_error(platform::IoKind::Other, "磁盘镜像或虚拟磁盘不能作为独立物理副本"); }

}  // namespace

bool is_known_physical_bus(std::string_view name)
{
    static constexpr std::string_view kBuses[] = {
        "sd",       "usb",      "pci",         "sas",         "ata",          "pcie",          "nvme",          "sata",
        "scsi",     "atapi",    "firewire",    "thunderbolt", "pci-express",  "apple fabric",  "fibre channel", "secure digital",
    };
    // The whole name must match: " USB " is accepted, "usb 3" is not.
    auto key = trimmed_lower(name);
    return !key.empty() && std::find(std::begin(kBuses), std::end(kBuses), key) != std::end(kBuses);
}

Result<void> validate_physical_storage_info(const platform::DiskInfo& info)
{
    // Stands before the verdict, so that a disk image is refused even where the record calls it
    // physical.
    if (info.bus_protocol && trimmed_lower(*info.bus_protocol) == "disk image")
        return refused();
    if (info.virtual_or_physical) {
        auto verdict = trimmed_lower(*info.virtual_or_physical);
        if (verdict == "virtual")
            return refused();
        if (verdict == "physical")
            return {};
    }
    if (info.bus_protocol && is_known_physical_bus(*info.bus_protocol))
        return {};
    return platform::io_error(platform::IoKind::Other, "系统未能证明目标背后存在实体存储设备");
}

}  // namespace kelvarin::core::device

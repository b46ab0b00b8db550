#pragma once
// Whether real physical storage stands behind a disk record. A copy is only independent when it
// lies on a different physical disk, so disk images, RAM disks and virtual devices must never
// pass as one.

#include "platform/volumes/disk_facts.hpp"
#include "result.hpp"

#include <string_view>

namespace kelvarin::core::device {

// The buses a physical disk can hang on, compared trimmed and ASCII case-insensitively.
bool is_known_physical_bus(std::string_view name);

// Succeeds when the record proves physical storage; a disk image or virtual device is refused
// with "磁盘镜像或虚拟磁盘不能作为独立物理副本", a record that proves nothing fails with
// "系统未能证明目标背后存在实体存储设备" (both Io errors of kind other).
Result<void> validate_physical_storage_info(const platform::DiskInfo& info);

}  // namespace kelvarin::core::device

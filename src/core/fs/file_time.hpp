#pragma once
// A file's modification time as the copy records and manifests carry it: whole seconds since the
// Unix epoch (negative before 1970) and the nanoseconds within that second.

#include <cstdint>

namespace kelvarin::core {

struct FileTime {
    std::int64_t seconds = 0;
    std::uint32_t nanos = 0;
    bool operator==(const FileTime&) const = default;
};

}  // namespace kelvarin::core

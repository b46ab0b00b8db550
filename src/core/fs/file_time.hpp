#pragma once
// A file's modification time as the copy records and manifests carry it: whole seconds since the
// Unix epoch (negative before 1970) and the nanoseconds within that second.

#include <cstdint>
#include <optional>

namespace kelvarin::core {

struct FileTime {
    std::int64_t seconds = 0;
    std::uint32_t nanos = 0;
    bool operator==(const FileTime&) const = default;
};

// A file time or none, in a FileTime's 16 bytes where std::optional takes 24: none is kept as
// nanoseconds that no time has. For what a copy keeps per file of a card of many files.
class OptionalFileTime {
public:
    OptionalFileTime() = default;
    OptionalFileTime(std::nullopt_t) {}
    OptionalFileTime(const FileTime& time) : time_(time) {}
    OptionalFileTime(const std::optional<FileTime>& time)
    {
        if (time)
            time_ = *time;
    }

    bool has_value() const { return time_.nanos != kNone; }
    explicit operator bool() const { return has_value(); }
    const FileTime& operator*() const { return time_; }
    const FileTime* operator->() const { return &time_; }
    operator std::optional<FileTime>() const
    {
        return has_value() ? std::optional<FileTime>(time_) : std::nullopt;
    }

private:
    static constexpr std::uint32_t kNone = 0xFFFF'FFFF;   // a second has fewer nanoseconds
    FileTime time_{0, kNone};
};

}  // namespace kelvarin::core

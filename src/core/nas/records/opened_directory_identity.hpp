#pragma once
// The device and inode of an archive root a run created, recorded in the catalogue before
// anything is written into the root, so that a later run reopens that very directory.

#include "result.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvarin::core::nas {

struct OpenedDirectoryIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool operator==(const OpenedDirectoryIdentity&) const = default;

    // {"device":…,"inode":…}
    std::string to_text() const;
    // That object with exactly those keys, or the array of the two numbers.
    static Result<OpenedDirectoryIdentity> parse(std::string_view text);
};

}  // namespace kelvarin::core::nas

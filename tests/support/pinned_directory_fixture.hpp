#pragma once
// One real directory in a fresh temp directory, pinned the way the application pins a directory
// it owns, on either road of publishing: the atomic road of the temp dir's own volume, or the
// exclusive road, reached on the same volume by reporting a file system without no-replace
// rename ("nfs") whose real extended attributes still let exclusive creates succeed.

#include "core/fs/stable_directory_guard.hpp"
#include "platform/volumes/filesystem_type_override.hpp"
#include "support/test_support.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace kelvarin::testing {

// Root ids of two different owners, as markers carry them.
inline constexpr const char* kRootId = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr const char* kOtherRootId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

enum class Volume { Atomic, Exclusive };
const char* volume_name(Volume volume);

class PinnedDirectoryTest : public ::testing::Test {
protected:
    // `relative_root` is where the pinned directory lies inside the temp dir.
    explicit PinnedDirectoryTest(const std::filesystem::path& relative_root = "root");

    void SetUp() override;

    const std::filesystem::path& root() const { return root_; }
    // Pins root(); the test fails when it cannot.
    core::StableDirectoryGuard pin(std::string_view label, Volume volume = Volume::Atomic) const;
    // Writes `content` at `relative` beneath root(), creating the folders on the way.
    void put(std::string_view relative, std::string_view content) const;
    const platform::FilesystemTypes& types_of(Volume volume) const;

    TempDir dir;

private:
    std::filesystem::path root_;
    platform::FilesystemTypeOverride exclusive_types_;
};

}  // namespace kelvarin::testing

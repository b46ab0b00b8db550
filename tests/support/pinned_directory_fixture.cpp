/*
 * Creates a directory inside the test's temp dir and acquires a guard on it, using either the real
 * file system types or an override that reports the directory as "nfs".
 */
#include "support/pinned_directory_fixture.hpp"

namespace kelvarin::testing {

const char* volume_name(Volume volume)
{
    return volume == Volume::Atomic ? "atomic" : "exclusive";
}

// The initializers rely on declaration order: `dir` exists before root_ is built from it, and
// root_ before the override that is keyed by it.
PinnedDirectoryTest::PinnedDirectoryTest(const std::filesystem::path& relative_root)
    : root_(dir / relative_root), exclusive_types_({{root_, "nfs"}})
{
}

void PinnedDirectoryTest::SetUp()
{
    std::filesystem::create_directories(root_);
}

const platform::FilesystemTypes& PinnedDirectoryTest::types_of(Volume volume) const
{
    if (volume == Volume::Exclusive)
        return exclusive_types_;
    return platform::real_filesystem_types();
}

core::StableDirectoryGuard PinnedDirectoryTest::pin(std::string_view label, Volume volume) const
{
    auto guard = core::StableDirectoryGuard::acquire(root_, label, false, types_of(volume));
    EXPECT_OK(guard);
    return std::move(guard).value();
}

void PinnedDirectoryTest::put(std::string_view relative, std::string_view content) const
{
    auto path = root_ / std::string(relative);
    std::filesystem::create_directories(path.parent_path());
    write_file(path, content);
}

}  // namespace kelvarin::testing

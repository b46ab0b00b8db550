#include "core/device/path_below_mount.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

using kelvarin::core::device::path_below_mount;

namespace {

// A place on a disk is named by its path below the disk's mount point, however the path and the
// mount point are written; a path outside the mount, a sibling sharing its name's first letters
// included, lies nowhere on that disk.
TEST(PathBelowMount, NamesThePathBelowTheMountPointOrNone)
{
    struct Case {
        std::string_view path;
        std::string_view mount_point;
        std::optional<std::string_view> below;   // none: not on that disk
    };
    const Case cases[] = {
        {"/media/a/Shoot/A001", "/media/a", "Shoot/A001"},
        {"/media/a", "/media/a", ""},
        {"/media/a/", "/media/a", ""},
        {"/media/a", "/media/a/", ""},
        {"/media/a/Shoot/", "/media/a", "Shoot"},
        {"/media/a/Shoot", "/media/a/", "Shoot"},
        {"/media/a/./Shoot//A001", "/media/a", "Shoot/A001"},
        {"/media/a/Shoot/../Edit", "/media/a", "Edit"},
        {"/media/ab", "/media/a", std::nullopt},
        {"/media/ab/Shoot", "/media/a", std::nullopt},
        {"/media/a/../b/Shoot", "/media/a", std::nullopt},
        {"/media", "/media/a", std::nullopt},
        {"/media/a/Shoot", "/", "media/a/Shoot"},
        {"/", "/", ""},
        {"media/a/Shoot", "media/a", std::nullopt},
        {"/media/a/Shoot", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " below " + std::string(c.mount_point));
        const auto below = path_below_mount(c.path, c.mount_point);
        ASSERT_EQ(below.has_value(), c.below.has_value());
        if (below) {
            EXPECT_EQ(below->generic_string(), *c.below);
        }
    }
}

}  // namespace

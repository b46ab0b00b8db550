// The mount points kept for destination roots, read back from a real catalogue. A row damaged
// outside the program (a value that is not text, a root that names no folder, a mount point that is
// not absolute) costs only itself: it is left out and kept as it is, and every other row still says
// where its disk was mounted.

#include "store/catalogue/db.hpp"
#include "store/destination_disks/destination_mounts.hpp"
#include "store/store_test_support.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvarin::store {
namespace {

using testing::TempDir;

struct DamagedRow {
    const char* what;
    const char* root;          // SQL values
    const char* mount_point;
};
constexpr DamagedRow kDamagedRows[] = {
    {"a root that is not text", "X'2F746F726E'", "'/mnt/torn'"},
    {"a mount point that is not text", "'/srv/blob'", "X'2F6D6E74'"},
    {"a mount point that is a number", "'/srv/number'", "7"},
    {"a relative mount point", "'/srv/relative'", "'mnt/disk'"},
    {"an empty mount point", "'/srv/empty'", "''"},
    {"a root naming the file system's root", "'/'", "'/mnt/root'"},
    {"a relative root", "'backup'", "'/mnt/relative'"},
};

TEST(DestinationMounts, ADamagedRowCostsOnlyItself)
{
    TempDir dir;
    auto connection = init_db(dir.path());
    ASSERT_OK(connection);
    ASSERT_OK(remember_destination_mount(*connection, "/mnt/own-disk/备份", "/mnt/own-disk", "1057-0003"));
    ASSERT_OK(remember_destination_mount(*connection, "/home/me/工作", "/"));
    // The disk's identity that does not read costs only that identity: the mount point still reads.
    testing::exec(*connection, "INSERT INTO destination_mounts (root, mount_point, volume_id) "
                               "VALUES ('/mnt/torn-id/备份', '/mnt/torn-id', X'31303537')");
    const std::vector<KeptDestinationMount> readable = {{"/mnt/own-disk/备份", "/mnt/own-disk", "1057-0003"},
                                                        {"/home/me/工作", "/", std::nullopt},
                                                        {"/mnt/torn-id/备份", "/mnt/torn-id", std::nullopt}};
    for (const auto& row : kDamagedRows) {
        SCOPED_TRACE(row.what);
        testing::exec(*connection, std::string("INSERT INTO destination_mounts (root, mount_point) VALUES (") +
                                       row.root + ", " + row.mount_point + ")");
        const auto stored = testing::rows(*connection, "SELECT hex(root), hex(mount_point) FROM destination_mounts ORDER BY rowid");

        auto kept = destination_mounts(*connection);
        ASSERT_OK(kept);
        EXPECT_EQ(*kept, readable);
        auto one = destination_mount(*connection, "/mnt/own-disk/备份");
        ASSERT_OK(one);
        EXPECT_EQ(*one, std::optional<std::string>("/mnt/own-disk"));
        EXPECT_EQ(testing::rows(*connection, "SELECT hex(root), hex(mount_point) FROM destination_mounts ORDER BY rowid"),
                  stored)
            << "the damaged row was written";
    }
    // Asked for by its own root, a damaged row gives no mount point either.
    for (const auto* root : {"/srv/relative", "/srv/empty", "/srv/blob"}) {
        auto one = destination_mount(*connection, root);
        ASSERT_OK(one);
        EXPECT_EQ(*one, std::nullopt) << root;
    }
}

}  // namespace
}  // namespace kelvarin::store

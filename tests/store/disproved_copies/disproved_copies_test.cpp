#include "store/disproved_copies/disproved_copies.hpp"

#include "core/encoding/hashing.hpp"
#include "core/verify/content_mismatch.hpp"
#include "store/catalogue/db.hpp"
#include "store/store_test_support.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

using namespace kelvarin;
using namespace kelvarin::store;
using namespace kelvarin::testing;
using core::disproved::Finding;

namespace disproved_copies_test {
namespace {

DisprovedCopyRow proof(std::string root, std::string rel, std::string card, std::string found_by)
{
    DisprovedCopyRow row;
    row.place = {std::move(root), std::move(rel)};
    row.source_kind = std::string(kCardSource);
    row.source_id = std::move(card);
    row.source_path = "DCIM/100CANON/IMG_0002.JPG";
    row.project_id = "p1";
    row.source_digest = core::xxh64("card");
    row.found_digest = core::xxh64("read back");
    row.found_by = std::move(found_by);
    return row;
}

core::disproved::ProofRoot at_path(std::string path) { return {std::move(path), std::nullopt}; }

std::vector<DisprovedCopyRow> of_card(Connection& db, std::string_view card, std::string project = "p1")
{
    auto read = disproved_copies_of_source(db, kCardSource, card, project);
    EXPECT_OK(read);
    EXPECT_TRUE(read->damaged.empty());
    return read->rows;
}

std::vector<DisprovedCopyRow> in_root(Connection& db, const core::disproved::ProofRoot& root)
{
    auto read = disproved_copies_in(db, root);
    EXPECT_OK(read);
    EXPECT_TRUE(read->damaged.empty());
    return read->rows;
}

TEST(DisprovedCopyRecords, AreKeptByPlaceReadBySourceOrRootNotedAndForgotten)
{
    TempDir dir;
    auto db = init_db(dir / "data").value();
    auto first = proof("/work", "A001/IMG_0002.JPG", "card-a", "s1");
    auto backup = proof("/backup", "A001/IMG_0002.JPG", "card-a", "s1");
    backup.finding = Finding::SourceReadTwice;
    auto other = proof("/work", "B001/IMG_0009.JPG", "card-b", "s2");
    auto elsewhere = proof("/other", "A001/IMG_0002.JPG", "card-a", "s9");
    elsewhere.project_id = "p2";
    ASSERT_OK(record_disproved_copies(db, {first, backup, other, elsewhere}));

    EXPECT_EQ(of_card(db, "card-a"), (std::vector{first, backup}));
    EXPECT_EQ(of_card(db, "card-a", "p2"), std::vector{elsewhere});
    EXPECT_EQ(in_root(db, at_path("/work")), (std::vector{first, other}));
    EXPECT_TRUE(disproved_copies_of_source(db, kProjectSource, "card-a", "p1").value().rows.empty());

    // The copy written again and proven wrong again: the newer proof of the place stands.
    auto again = first;
    again.found_digest = core::xxh64("read back, twice");
    again.found_by = "s3";
    ASSERT_OK(record_disproved_copies(db, {again}));
    EXPECT_EQ(in_root(db, at_path("/work")).size(), 2u);
    EXPECT_EQ(of_card(db, "card-a").back(), again);

    ASSERT_OK(note_disproved_set_aside(db, again.place, {"A001/IMG_0002_verify-failed-1.JPG", false}, "s4"));
    auto noted = in_root(db, at_path("/work"));
    EXPECT_EQ(noted.back().set_aside_as, "A001/IMG_0002_verify-failed-1.JPG");
    EXPECT_FALSE(noted.back().set_aside_made);
    ASSERT_OK(note_disproved_set_aside(db, again.place, {"A001/IMG_0002_verify-failed-1.JPG", true}, "s4"));
    EXPECT_TRUE(in_root(db, at_path("/work")).back().set_aside_made);
    ASSERT_OK(note_disproved_set_aside(db, again.place, {}, "s4"));
    EXPECT_EQ(in_root(db, at_path("/work")).back().set_aside_as, std::nullopt);

    ASSERT_OK(forget_disproved_copies(db, {again.place, backup.place}));
    EXPECT_EQ(of_card(db, "card-a"), std::vector<DisprovedCopyRow>());
    EXPECT_EQ(in_root(db, at_path("/work")), std::vector{other});
}

// A proof is kept with the disk its root lay on and the root's path there. The same disk mounted
// at another folder ("backup1" while "backup" is taken) holds it; another disk mounted at the folder
// the proof names does not. Found again through the new folder and proven wrong again, the newer
// proof replaces the older one, whichever folder named it.
TEST(DisprovedCopyRecords, AreFoundByTheirDiskAndPathThereWhereverTheDiskIsMounted)
{
    TempDir dir;
    auto db = init_db(dir / "data").value();
    const core::disproved::ProofDisk disk{"backup-volume", "夜景备份"};
    auto kept = proof("/media/me/backup/夜景备份", "A001/IMG_0002.JPG", "card-a", "s1");
    kept.disk = disk;
    ASSERT_OK(record_disproved_copies(db, {kept}));

    EXPECT_EQ(in_root(db, {"/media/me/backup1/夜景备份", disk}), std::vector{kept});
    EXPECT_TRUE(in_root(db, {"/media/me/backup/夜景备份", core::disproved::ProofDisk{"other-volume", "夜景备份"}}).empty())
        << "another disk at the folder the proof names";
    EXPECT_TRUE(in_root(db, {"/media/me/backup1/夜景备份2", core::disproved::ProofDisk{"backup-volume", "夜景备份2"}}).empty())
        << "another folder of the same disk";
    EXPECT_EQ(in_root(db, at_path("/media/me/backup/夜景备份")), std::vector{kept}) << "a root whose disk was not told";

    auto again = kept;
    again.place.root = "/media/me/backup1/夜景备份";
    again.found_by = "s2";
    ASSERT_OK(record_disproved_copies(db, {again}));
    EXPECT_EQ(of_card(db, "card-a"), std::vector{again});
}

// A proof an earlier build kept names its root by path alone: it takes the disk the catalogue
// records for that root (the owned folder's volume, and where a run found its disk mounted, or the
// volume's folder under the media roots), so it too is found where that disk is mounted now.
TEST(DisprovedCopyRecords, AnEarlierBuildsProofTakesTheDiskTheCatalogueRecordsForItsRoot)
{
    TempDir dir;
    auto db = init_db(dir / "data").value();
    ASSERT_OK(record_disproved_copies(db, {proof("/mnt/backup/夜景备份", "a.JPG", "card-a", "s1"),
                                           proof("/srv/unknown", "b.JPG", "card-a", "s1")}));
    kelvarin::testing::exec(db, "INSERT INTO owned_paths (project_id, role, path, volume_id, state) "
                      "VALUES ('p1', 'backupTarget', '/mnt/backup/夜景备份', 'backup-volume', 'active');"
                      "INSERT INTO destination_mounts (root, mount_point) VALUES ('/mnt/backup/夜景备份', '/mnt/backup')");
    const auto read = of_card(db, "card-a");
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].disk, (core::disproved::ProofDisk{"backup-volume", "夜景备份"}));
    EXPECT_EQ(read[1].disk, std::nullopt);
    EXPECT_EQ(in_root(db, {"/mnt/backup1/夜景备份", core::disproved::ProofDisk{"backup-volume", "夜景备份"}}).size(), 1u);
    EXPECT_EQ(kelvarin::testing::scalar(db, "SELECT count(*) FROM disproved_copies WHERE root_volume IS NOT NULL"), "0")
        << "an earlier build's row was written";
}

// A row damaged outside the program, in each column and with each kind of value, is that row's
// damage: it is read apart, named by what of it reads, and left byte for byte as it is; the other
// rows of its project, and another project's proof of the same card, read as they are. A row whose
// source or project does not read is found by where it lies, for the runs writing there: it could
// be their card's.
struct DamagedColumn {
    std::string_view what;
    std::string_view set;              // the SQL assignment that damages the row
    bool root_reads = true;            // the damaged row still names its root
    std::string_view file = "A001/IMG_0002.JPG";   // the copy it is named by
};

constexpr DamagedColumn kDamagedColumns[] = {
    {"an empty root", "root = ''", false},
    {"the file system's root as root", "root = '/'", false},
    {"a relative root", "root = 'work'", false},
    {"a root of another type", "root = X'2F776F726B'", false},
    {"an empty path", "rel_path = ''", true, "DCIM/100CANON/IMG_0002.JPG"},
    {"a path of the root itself", "rel_path = '/'", true, "DCIM/100CANON/IMG_0002.JPG"},
    {"a path out of the root", "rel_path = '../../A001/IMG_0002.JPG'", true, "DCIM/100CANON/IMG_0002.JPG"},
    {"an absolute path", "rel_path = '/work/A001/IMG_0002.JPG'", true, "DCIM/100CANON/IMG_0002.JPG"},
    {"a path with an empty segment", "rel_path = 'A001//IMG_0002.JPG'", true, "DCIM/100CANON/IMG_0002.JPG"},
    {"a path not UTF-8", "rel_path = CAST(X'413030312FFF2E4A5047' AS TEXT)", true, "DCIM/100CANON/IMG_0002.JPG"},
    {"a path of another type", "rel_path = X'41303031'", true, "DCIM/100CANON/IMG_0002.JPG"},
    {"a source file out of the card", "source_path = '../x.JPG'"},
    {"a source file of another type", "source_path = X'41'"},
    {"a finding that does not read", "finding = 'guessed'"},
    {"a finding of another type", "finding = X'7265616442616B'"},
    {"a digest that does not read", "found_digest = '/'"},
    {"a digest of another type", "found_digest = X'30303030303030303030303030303031'"},
    {"a digest as a number", "source_digest = 17"},
    {"a finder of another type", "found_by = X'7331'"},
    {"a set-aside name of the root", "set_aside_as = '/', set_aside_made = 1"},
    {"a set-aside name out of the root", "set_aside_as = '..', set_aside_made = 1"},
    {"a set-aside name of another type", "set_aside_as = X'41'"},
    {"a set-aside made without a name", "set_aside_made = 1"},
    {"a set-aside state that does not read", "set_aside_made = 'yes'"},
    {"a disk of another type", "root_volume = X'41', root_on_volume = ''"},
    {"a disk without its path there", "root_on_volume = NULL"},
    {"an empty disk", "root_volume = ''"},
    {"a disk named by a path", "root_volume = '/'"},
    {"a disk not UTF-8", "root_volume = CAST(X'41FF42' AS TEXT)"},
    {"a path on the disk other than the catalogue records for the root", "root_on_volume = ''"},
    {"a project of another type", "project_id = X'7031'"},
    {"a card's proof in no project", "project_id = NULL"},
    {"an empty project", "project_id = ''"},
    {"a project named by a path", "project_id = '..'"},
    {"a card of another type", "source_id = X'636172642D61'"},
    {"an empty card", "source_id = ''"},
    {"a card named by a path", "source_id = '/'"},
    {"a card not UTF-8", "source_id = CAST(X'41FF42' AS TEXT)"},
    {"a source of no kind", "source_kind = ''"},
    {"a source of a kind that does not read", "source_kind = CAST(X'FF' AS TEXT)"},
};

TEST(DisprovedCopyRecords, ARowDamagedOutsideTheProgramCostsOnlyItself)
{
    for (const auto& c : kDamagedColumns) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        auto db = init_db(dir / "data").value();
        // Where the catalogue records the root's disk, as a run writing there does.
        kelvarin::testing::exec(
            db, "INSERT INTO destination_mounts (root, volume_id, mount_point) VALUES ('/work', 'work-volume', '/')");
        const core::disproved::ProofDisk disk{"work-volume", "work"};
        auto healthy = proof("/work", "A001/IMG_0003.JPG", "card-a", "s1");
        healthy.disk = disk;
        auto damaged = proof("/work", "A001/IMG_0002.JPG", "card-a", "s1");
        damaged.disk = disk;
        auto another_project = proof("/work2", "A001/IMG_0002.JPG", "card-a", "s1");
        another_project.project_id = "p2";
        ASSERT_OK(record_disproved_copies(db, {damaged, healthy, another_project}));
        kelvarin::testing::exec(db, fmt::format("UPDATE disproved_copies SET {} WHERE rel_path = 'A001/IMG_0002.JPG' AND root = '/work'", c.set));
        const auto stored = kelvarin::testing::rows(db, "SELECT hex(root), hex(rel_path), quote(source_id), quote(project_id), "
                                              "quote(finding), quote(found_digest), quote(set_aside_as), "
                                              "quote(set_aside_made), quote(root_volume) FROM disproved_copies ORDER BY rowid");

        const ProofOwner card{std::string(kCardSource), "card-a", "p1"};
        auto read = disproved_copies_for(db, card, {{"/work", disk}});
        ASSERT_OK(read);
        EXPECT_EQ(read->rows, std::vector{healthy});
        ASSERT_EQ(read->damaged.size(), 1u);
        EXPECT_EQ(read->damaged[0].root.has_value(), c.root_reads);
        EXPECT_EQ(read->damaged[0].file, c.file);
        if (c.root_reads) {
            EXPECT_EQ(read->damaged[0].root->disk, disk) << "it lies where the catalogue records its root";
            EXPECT_EQ(disproved_copies_in(db, {"/media/me/work1", disk}).value().damaged.size(), 1u)
                << "found on its disk mounted at another folder";
        }
        EXPECT_EQ(of_card(db, "card-a", "p2"), std::vector{another_project}) << "another project's proof";
        auto another = disproved_copies_for(db, {std::string(kCardSource), "card-a", "p2"}, {at_path("/work2")});
        ASSERT_OK(another);
        EXPECT_EQ(another->rows, std::vector{another_project});
        EXPECT_TRUE(another->damaged.empty()) << "a damaged row elsewhere refuses another project's copy";
        EXPECT_EQ(in_root(db, at_path("/work2")), std::vector{another_project});
        EXPECT_EQ(kelvarin::testing::rows(db, "SELECT hex(root), hex(rel_path), quote(source_id), quote(project_id), "
                                    "quote(finding), quote(found_digest), quote(set_aside_as), quote(set_aside_made), "
                                    "quote(root_volume) FROM disproved_copies ORDER BY rowid"),
                  stored)
            << "the damaged row was written";
    }
}

// A catalogue of an earlier build kept a copy its verification read back different only in the
// failed session's list of failures. The table's first making brings each over (the newest of a
// place standing), and only then: a proof forgotten since is not brought back by a later start.
TEST(DisprovedCopyRecords, AnEarlierBuildsFailuresAreBroughtOverWhenTheTableIsFirstMade)
{
    TempDir dir;
    {
        auto db = init_db(dir / "data").value();
        ASSERT_OK(db.execute_batch("DROP TABLE disproved_copies"));
        const auto mismatch = [](std::string_view read_back) {
            return core::verify::content_mismatch_text({core::xxh64("card"), core::xxh64(read_back)});
        };
        const auto failures = [](std::string_view items) { return fmt::format("[{}]", items); };
        const auto item = [](std::string_view rel, std::string_view reason, std::string_view dest) {
            return fmt::format(R"({{"relPath":"{}","destLabel":"盘","reason":"{}"{}}})", rel, reason, dest);
        };
        const std::tuple<std::string, std::string, std::string> sessions[] = {
            {"older", "2026-01-01T00:00:00Z",
             failures(item("A001/IMG_0002.JPG", mismatch("first"), R"(,"destIndex":1)") + "," +
                      item("A001/IMG_0003.JPG", "没有写入权限", R"(,"destIndex":0)"))},
            {"newer", "2026-01-02T00:00:00Z", failures(item("A001/IMG_0002.JPG", mismatch("second"), R"(,"destIndex":1)"))},
            {"without destination", "2026-01-03T00:00:00Z", failures(item("A001/IMG_0004.JPG", mismatch("x"), ""))},
            {"beyond destinations", "2026-01-03T00:00:00Z",
             failures(item("A001/IMG_0005.JPG", mismatch("x"), R"(,"destIndex":5)"))},
            {"damaged list", "2026-01-04T00:00:00Z", "[{"},
        };
        for (const auto& [id, started, failed] : sessions)
            ASSERT_OK(db.execute("INSERT INTO copy_sessions (id,project_id,card_id,card_label,camera_slot,started_at,"
                                 "verify_mode,status,destinations,failed_files) VALUES (?1,'p1','card-a','A001','A',?2,"
                                 "'full','failed','[\"/work\",\"/backup\"]',?3)",
                                 id, started, failed));
        ASSERT_OK(apply_migrations(db));
        auto brought = of_card(db, "card-a");
        ASSERT_EQ(brought.size(), 1u);
        const auto& row = brought.front();
        EXPECT_EQ(row.place, (DisprovedPlace{"/backup", "A001/IMG_0002.JPG"}));
        EXPECT_EQ(row.source_path, std::nullopt);
        EXPECT_EQ(row.project_id, "p1");
        EXPECT_EQ(row.finding, Finding::ReadBack);
        EXPECT_EQ(row.source_digest, core::xxh64("card"));
        EXPECT_EQ(row.found_digest, core::xxh64("second"));
        EXPECT_EQ(row.found_by, "newer");
        ASSERT_OK(forget_disproved_copies(db, std::vector{row.place}));
    }
    auto db = init_db(dir / "data").value();
    EXPECT_TRUE(of_card(db, "card-a").empty());
}

}  // namespace
}  // namespace disproved_copies_test

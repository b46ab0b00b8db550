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

TEST(DisprovedCopyRecords, AreKeptByPlaceReadBySourceOrRootNotedAndForgotten)
{
    TempDir dir;
    auto db = init_db(dir / "data").value();
    auto first = proof("/work", "A001/IMG_0002.JPG", "card-a", "s1");
    auto backup = proof("/backup", "A001/IMG_0002.JPG", "card-a", "s1");
    backup.finding = Finding::SourceReadTwice;
    auto other = proof("/work", "B001/IMG_0009.JPG", "card-b", "s2");
    ASSERT_OK(record_disproved_copies(db, {first, backup, other}));

    EXPECT_EQ(disproved_copies_of_source(db, kCardSource, "card-a").value(), (std::vector{first, backup}));
    EXPECT_EQ(disproved_copies_at(db, "/work").value(), (std::vector{first, other}));
    EXPECT_TRUE(disproved_copies_of_source(db, kProjectSource, "card-a").value().empty());

    // The copy written again and proven wrong again: the newer proof of the place stands.
    auto again = first;
    again.found_digest = core::xxh64("read back, twice");
    again.found_by = "s3";
    ASSERT_OK(record_disproved_copies(db, {again}));
    EXPECT_EQ(disproved_copies_at(db, "/work").value().size(), 2u);
    EXPECT_EQ(disproved_copies_of_source(db, kCardSource, "card-a").value().back(), again);

    ASSERT_OK(note_disproved_set_aside(db, again.place, {"A001/IMG_0002_verify-failed-1.JPG", false}, "s4"));
    auto noted = disproved_copies_at(db, "/work").value();
    EXPECT_EQ(noted.back().set_aside_as, "A001/IMG_0002_verify-failed-1.JPG");
    EXPECT_FALSE(noted.back().set_aside_made);
    ASSERT_OK(note_disproved_set_aside(db, again.place, {"A001/IMG_0002_verify-failed-1.JPG", true}, "s4"));
    EXPECT_TRUE(disproved_copies_at(db, "/work").value().back().set_aside_made);
    ASSERT_OK(note_disproved_set_aside(db, again.place, {}, "s4"));
    EXPECT_EQ(disproved_copies_at(db, "/work").value().back().set_aside_as, std::nullopt);

    ASSERT_OK(forget_disproved_copies(db, {again.place, backup.place}));
    EXPECT_EQ(disproved_copies_of_source(db, kCardSource, "card-a").value(), std::vector<DisprovedCopyRow>());
    EXPECT_EQ(disproved_copies_at(db, "/work").value(), std::vector{other});
}

TEST(DisprovedCopyRecords, ARowDamagedOutsideTheProgramIsRefusedNamingWhatDoesNotRead)
{
    TempDir dir;
    auto db = init_db(dir / "data").value();
    ASSERT_OK(record_disproved_copies(db, {proof("/work", "a.JPG", "card-a", "s1")}));
    ASSERT_OK(db.execute("UPDATE disproved_copies SET found_digest = 'not hex'"));
    EXPECT_ERROR_TEXT(disproved_copies_at(db, "/work"), "校验不符的副本记录损坏，已原样保留：摘要“not hex”");
    ASSERT_OK(db.execute("UPDATE disproved_copies SET found_digest = '0000000000000001', finding = 'guessed'"));
    EXPECT_ERROR_TEXT(disproved_copies_at(db, "/work"), "校验不符的副本记录损坏，已原样保留：结论“guessed”");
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
        auto brought = disproved_copies_of_source(db, kCardSource, "card-a");
        ASSERT_OK(brought);
        ASSERT_EQ(brought->size(), 1u);
        const auto& row = brought->front();
        EXPECT_EQ(row.place, (DisprovedPlace{"/backup", "A001/IMG_0002.JPG"}));
        EXPECT_EQ(row.source_path, std::nullopt);
        EXPECT_EQ(row.project_id, "p1");
        EXPECT_EQ(row.finding, Finding::ReadBack);
        EXPECT_EQ(row.source_digest, core::xxh64("card"));
        EXPECT_EQ(row.found_digest, core::xxh64("second"));
        EXPECT_EQ(row.found_by, "newer");
        ASSERT_OK(forget_disproved_copies(db, {row.place}));
    }
    auto db = init_db(dir / "data").value();
    EXPECT_TRUE(disproved_copies_of_source(db, kCardSource, "card-a").value().empty());
}

}  // namespace
}  // namespace disproved_copies_test

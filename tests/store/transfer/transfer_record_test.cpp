// Stored transfer records: the exact bytes written (null versus omitted keys), exact integers of
// any width, the reader's refusals, and the bytes still required per destination.

#include "store/transfer/transfer_record.hpp"
#include "store/transfer/transfer_record_json.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace kelvarin::store::transfer {
namespace {

using core::transfer::TransferItem;
using core::transfer::TransferRoot;

// A plain file on device 1. Its modification time fits in 64 bits, so tests that need a wider one
// set it themselves.
Identity file_identity(std::uint64_t inode, std::uint64_t length)
{
    return Identity{1, inode, length, 1'700'000'000'123'456'789ull, false};
}

// Two roots, on devices 2 and 3, and four items on device 1: a 10-byte file, a folder, then the
// folder's two files of 20 and 30 bytes. It holds no receipts, claims or snapshot destinations;
// each test adds what it needs to its own copy.
Record sample_record()
{
    Record record;
    record.plan.preview.preview_id = "p";
    record.plan.preview.kind = "fileCopy";
    record.plan.verify = "full";
    record.plan.roots = {TransferRoot{"/dst/a", Identity{2, 10, 0, 5, true}, "uuid-a"},
                         TransferRoot{"/dst/b", Identity{3, 11, 0, 6, true}, "uuid-b"}};
    // Receipts name an item by its place in this list, so the order counts: item 0 is "/src/one",
    // and a receipt set at root 0 for it is stored under the key "0:/src/one".
    record.plan.items = {TransferItem{"/src/one", "one", file_identity(20, 10)},
                         TransferItem{"/src/dir", "dir", Identity{1, 21, 0, 7, true}},
                         TransferItem{"/src/two", "dir/two", file_identity(22, 20)},
                         TransferItem{"/src/three", "dir/three", file_identity(23, 30)}};
    // Fixed id and time, since tests compare the written text byte for byte.
    record.snapshot.id = "11111111-2222-4333-8444-555555555555";
    record.snapshot.kind = "fileCopy";
    record.snapshot.state = "queued";
    record.snapshot.verify = "full";
    record.snapshot.created_at = "2026-12-13T20:00:00+00:00";
    return record;
}

// The record's fields and its plan as the catalogue keeps them apart, joined into the whole form
// (the receipts and claims are in rows of their own: the fields hold none).
std::string joined_apart(const Record& record)
{
    // substr(1) drops the fields' own opening brace, as the brace before "plan" takes its place.
    // The closing brace still comes from the fields: {"plan":P + , + "snapshot":...}.
    return R"({"plan":)" + plan_json_text(record.plan) + "," + record_fields_json_text(record).substr(1);
}

// The record without its receipts and claims: what its stored fields and plan hold.
Record without_rows(Record record)
{
    // The record came in by value, so the caller keeps its receipts and claims. Pending
    // publications and pending folders stay: they belong to the stored fields, not to rows.
    record.completed = {};
    record.claimed_directories = {};
    return record;
}

// The fields of a whole record's text, plan left out: how builds that kept the plan apart but the
// receipts in the record's text stored it.
std::string earlier_fields_apart(std::string_view whole)
{
    // The plan is written first and "snapshot" is the key after it, so everything from there to
    // the end is the rest of the record with its closing brace; only the opening brace has to be
    // added. A quote inside a stored string is escaped, so no path can match this search early.
    // Text without that key makes substr throw.
    return "{" + std::string(whole.substr(whole.find(R"("snapshot":)")));
}

// Pins both treatments of an absent value: most optional fields are written as null, while empty
// pending maps and an absent retryOf leave no key at all. Completed receipts and claims are
// written even when empty, as {}.
TEST(TransferRecordJson, WritesNullForAbsentValuesAndOmitsOnlyTheKeysThatMayBeLeftOut)
{
    // With roots and items cleared the whole text is short enough to compare in full.
    Record record = sample_record();
    record.plan.roots.clear();
    record.plan.items.clear();
    // The three trailing empty values are verifyPassed, verifyDescription and message; each must
    // appear as null.
    record.snapshot.destinations.push_back({"/dst/a", "A", "queued", 0, 0, 0, 0, {}, {}, {}});
    EXPECT_EQ(record_to_json_text(record),
              R"({"plan":{"asset_directories":{},"preview":{"previewId":"p","kind":"fileCopy","entries":[],)"
              R"("destinations":[],"filesTotal":0,"bytesTotal":0,"blockers":[],"warnings":[]},"verify":"full",)"
              R"("project_id":null,"project_name":null,"items":[],"source_directories":[],"roots":[]},)"
              R"("snapshot":{"id":"11111111-2222-4333-8444-555555555555","kind":"fileCopy","projectId":null,)"
              R"("projectName":null,"state":"queued","filesDone":0,"filesTotal":0,"bytesDone":0,"bytesTotal":0,)"
              R"("currentFile":null,"destinations":[{"path":"/dst/a","label":"A","state":"queued","bytesDone":0,)"
              R"("bytesTotal":0,"filesDone":0,"filesTotal":0,"verifyPassed":null,"verifyDescription":null,)"
              R"("message":null}],"verify":"full","message":null,"failed":[],"createdAt":"2026-12-13T20:00:00+00:00"},)"
              R"("startedAt":null,"finishedAt":null,"completed":{},"claimed_directories":{}})");

    // Pending publications are keyed by text, so this entry is written although the plan no longer
    // has any items. Its absent hash is written as null, not left out.
    record.pending_publications["0:/src/one"] = Receipt{"one", 10, std::nullopt};
    // Unlike a receipt, a folder publication leaves out every absent member, so a default one is
    // written as {}.
    record.pending_directories["0:dir"] = DirectoryPublication{};
    record.retry_of = "old";
    const auto text = record_to_json_text(record);
    EXPECT_NE(text.find(R"("pendingPublications":{"0:/src/one":{"relative":"one","size":10,"hash":null}})"),
              std::string::npos);
    // The needle runs through the closing brace, so it also pins retryOf as the last key, straight
    // after the pending folders.
    EXPECT_NE(text.find(R"("pendingDirectories":{"0:dir":{}},"retryOf":"old"})"), std::string::npos);
    // The catalogue keeps the plan apart from the rest: together they are the same bytes.
    EXPECT_EQ(joined_apart(record), text);
}

// An absent duration and one that is not a finite number are different cases: the first leaves no
// key, the second keeps the key with null, since JSON has no infinity or NaN.
TEST(TransferRecordJson, PreviewEntriesLeaveOutAbsentCategoryReasonAndDurationAndWriteNullForANonFiniteOne)
{
    // The three empty values after the file count are category, reason and duration; the empty one
    // at the end is the list of children, which is written as [] all the same.
    core::transfer::TransferEntry entry{"/s/a.wav", "a.wav", "a.wav", false, 4, 1, {}, {}, {}, "a.wav", false, {}};
    EXPECT_EQ(core::to_compact_json(core::transfer::entry_to_json(entry)),
              R"({"sourcePath":"/s/a.wav","name":"a.wav","relativePath":"a.wav","isDirectory":false,"size":4,)"
              R"("fileCount":1,"destinationRelativePath":"a.wav","createsDirectory":false,"children":[]})");
    entry.category = core::assets::AssetCategory::Music;
    entry.duration_seconds = std::numeric_limits<double>::infinity();
    // "durationSeconds" directly after "category" also shows that the reason, still absent, left
    // nothing between them.
    EXPECT_NE(core::to_compact_json(core::transfer::entry_to_json(entry))
                  .find(R"("category":"music","durationSeconds":null,)"),
              std::string::npos);
}

// Writes a record, reads it and writes it again, in each stored form: whole, with the plan apart
// and the rows gone, and with the plan apart but receipts and claims still in the text.
TEST(TransferRecordJson, RoundTripsEveryFieldWithModificationTimesBeyondSixtyFourBits)
{
    Record record = sample_record();
    // The cast comes before the shift because a plain int cannot be shifted by 64. The value is
    // 55340232221128667193, which a 64-bit integer would cut down to 12345.
    const unsigned __int128 wide = (static_cast<unsigned __int128>(1) << 64) * 3 + 12345;   // > 2^65
    core::transfer::TransferItems items;
    // Copies the items into a new list, changing only the first: the new list is empty just once,
    // before the first add.
    for (auto item : record.plan.items) {
        if (items.empty())
            item.identity.modified_nanos = wide;
        items.add(item);
    }
    record.plan.items = std::move(items);
    // All 128 bits set, the largest modification time there is: 2^128 - 1, the 39-digit number
    // looked for in the text below.
    record.plan.source_directories = {{"/src", Identity{1, 5, 0, ~static_cast<unsigned __int128>(0), true}}};
    record.plan.asset_directories[core::assets::AssetCategory::Lut] = "05_LUT";
    record.plan.project_id = "proj";
    // The four counters are all different, so two of them swapped in writing or reading would
    // show.
    record.snapshot.destinations.push_back({"/dst/a", "A", "done", 1, 2, 3, 4, true, "full", "note"});
    record.snapshot.failed.push_back({"/src/two", "/dst/b", "原因"});
    // The largest 64-bit hash, 18446744073709551615. A reader that went through a double would
    // round it and fail the comparison.
    record.completed.set(0, 0, Receipt{"one", 10, std::numeric_limits<std::uint64_t>::max()});
    record.claimed_directories["0:dir"] = Identity{2, 30, 0, wide, true};
    // Token and identity present but staging absent, the mixed case between a full publication and
    // an empty one.
    record.pending_directories["1:dir"] = DirectoryPublication{"token", std::nullopt, Identity{3, 31, 0, 9, true}};
    record.started_at = "2026-12-13T20:00:01.5+00:00";

    const auto text = record_to_json_text(record);
    // Kept apart, the fields write receipts and claims as empty maps, so the joined text equals
    // that of the same record with both emptied, not that of the record itself.
    EXPECT_EQ(joined_apart(record), record_to_json_text(without_rows(record)));
    EXPECT_NE(text.find("\"modified\":" + core::u128_decimal(wide) + ","), std::string::npos);
    EXPECT_NE(text.find("\"modified\":340282366920938463463374607431768211455,"), std::string::npos);
    // Equal records prove that nothing was lost; the same text again proves that what was read is
    // also saved in the same form.
    auto read = read_record(text);
    ASSERT_OK(read);
    EXPECT_EQ(*read, record);
    EXPECT_EQ(record_to_json_text(*read), text);
    // The fields come first and the plan second. Receipts and claims are not in either text, so
    // they read back empty.
    auto read_apart = read_record(record_fields_json_text(record), plan_json_text(record.plan));
    ASSERT_OK(read_apart);
    EXPECT_EQ(*read_apart, without_rows(record));
    // Here the fields still carry receipts and claims, and both must be read from them: the result
    // is the full record. Receipts name planned files, so they can only be resolved against the
    // plan passed beside them.
    auto read_earlier_apart = read_record(earlier_fields_apart(text), plan_json_text(record.plan));
    ASSERT_OK(read_earlier_apart);
    EXPECT_EQ(*read_earlier_apart, record);
    // A plan in both places is refused rather than one of them chosen.
    EXPECT_ERROR_TEXT(read_record(text, plan_json_text(record.plan)), "数据解析失败:duplicate field `plan`");
}

// Records saved by earlier runs are read back and saved again: every field of a full record, in
// its place and form, byte for byte as those runs wrote it.
TEST(TransferRecordJson, WritesAFullRecordByteForByteAsEarlierRunsDid)
{
    // The values are picked to need care in writing: quotes, a backslash, a tab, a newline,
    // Chinese text, numbers beyond 64 bits, and optional values both present and absent.
    Record record = sample_record();
    record.plan.preview.kind = "projectAssets";
    record.snapshot.kind = "projectAssets";
    record.snapshot.state = "copying";
    record.plan.roots[1].path = "/dst/\"b\"";
    const unsigned __int128 wide = (static_cast<unsigned __int128>(1) << 64) * 3 + 12345;
    // Item 0 stays "/src/one", which the receipts set below rely on for their keys.
    record.plan.items = {TransferItem{"/src/one", "one", Identity{1, 20, 10, wide, false}},
                         TransferItem{"/src/片场", "片场", Identity{1, 21, 0, 7, true}},
                         TransferItem{"/src/片场/two\t", "片场/two\t", Identity{1, 22, 20, 8, false}}};
    record.plan.source_directories = {{"/src/片场", Identity{1, 21, 0, ~static_cast<unsigned __int128>(0), true}}};
    // Lut is set before Music, yet the saved text has music first: the categories are written in
    // key order, not in the order they were set.
    record.plan.asset_directories[core::assets::AssetCategory::Lut] = "05_LUT";
    record.plan.asset_directories[core::assets::AssetCategory::Music] = "音乐";
    // Only the plan gets the project. The snapshot has project fields of its own, left unset, and
    // the saved text shows those as null.
    record.plan.project_id = "proj";
    record.plan.project_name = "Film \\ one";
    using core::transfer::TransferEntry;
    // Every optional member is present here, so together with the next entry both forms of each
    // are written.
    const TransferEntry leaf{"/src/片场/two\t", "two\t", "片场/two\t", false, 20, 1, core::assets::AssetCategory::Music,
                             std::string("reason \"x\""), 12.75, "05/two", false, {}};
    // No category or reason, so those keys are missing from the saved text; the NaN duration keeps
    // its key and becomes null.
    const TransferEntry no_duration{"/src/n", "n", "n", false, 1, 1, {}, {}, std::numeric_limits<double>::quiet_NaN(),
                                    "n", true, {}};
    // Two levels deep: the folder entry holds the two entries above as children, and each child is
    // written in full in its place.
    record.plan.preview.entries = {
        TransferEntry{"/src/片场", "片场", "片场", true, 20, 1, {}, {}, {}, "05", true, {leaf, no_duration}},
        TransferEntry{"/src/one", "one", "one", false, 10, 1, {}, {}, {}, "one", false, {}}};
    // Free space that is unknown is written as null, with the key kept.
    record.plan.preview.destinations = {{"/dst/a", "A", 123, 30}, {"/dst/\"b\"", "B", std::nullopt, 30}};
    record.plan.preview.files_total = 2;
    record.plan.preview.bytes_total = 30;
    record.plan.preview.blockers = {"满了"};
    record.plan.preview.warnings = {"w1", "w\n2"};
    record.snapshot.destinations.push_back({"/dst/a", "A", "done", 1, 2, 3, 4, true, "full", "note"});
    record.snapshot.failed.push_back({"/src/two", "/dst/b", "原因"});
    // One file's receipt at both roots, with and without a hash. In the text they become two
    // separate entries, "0:/src/one" and "1:/src/one".
    record.completed.set(0, 0, Receipt{"one", 10, std::numeric_limits<std::uint64_t>::max()});
    record.completed.set(1, 0, Receipt{"one", 10, std::nullopt});
    record.pending_publications["1:/src/片场/two\t"] = Receipt{"片场/two\t", 20, 5};
    record.claimed_directories["0:片场"] = Identity{2, 30, 0, wide, true};
    record.claimed_directories["1:片场"] = Identity{3, 31, 0, 9, true};
    // One publication with every member and one with none, the second written as {}.
    record.pending_directories["1:x"] = DirectoryPublication{"token", std::string("stage"), Identity{3, 31, 0, 9, true}};
    record.pending_directories["1:y"] = DirectoryPublication{};
    record.started_at = "2026-12-13T20:00:01.5+00:00";
    record.retry_of = "old";

    // These are raw literals: \t, \n and \" in them are the two-character JSON escapes as stored,
    // while Chinese text stands unescaped. Key spelling is mixed, such as "claimed_directories"
    // beside "pendingDirectories", and is part of the stored form: renaming a key would make
    // records already saved unreadable or lose the value.
    const std::string saved =
        R"({"plan":{"asset_directories":{"music":"音乐","lut":"05_LUT"},"preview":{"previewId":"p",)"
        R"("kind":"projectAssets","entries":[{"sourcePath":"/src/片场","name":"片场","relativePath":"片场",)"
        R"("isDirectory":true,"size":20,"fileCount":1,"destinationRelativePath":"05",)"
        R"("createsDirectory":true,"children":[{"sourcePath":"/src/片场/two\t","name":"two\t",)"
        R"("relativePath":"片场/two\t","isDirectory":false,"size":20,"fileCount":1,"category":"music",)"
        R"("reason":"reason \"x\"","durationSeconds":12.75,"destinationRelativePath":"05/two",)"
        R"("createsDirectory":false,"children":[]},{"sourcePath":"/src/n","name":"n",)"
        R"("relativePath":"n","isDirectory":false,"size":1,"fileCount":1,"durationSeconds":null,)"
        R"("destinationRelativePath":"n","createsDirectory":true,"children":[]}]},)"
        R"({"sourcePath":"/src/one","name":"one","relativePath":"one","isDirectory":false,"size":10,)"
        R"("fileCount":1,"destinationRelativePath":"one","createsDirectory":false,"children":[]}],)"
        R"("destinations":[{"path":"/dst/a","label":"A","freeBytes":123,"requiredBytes":30},)"
        R"({"path":"/dst/\"b\"","label":"B","freeBytes":null,"requiredBytes":30}],"filesTotal":2,)"
        R"("bytesTotal":30,"blockers":["满了"],"warnings":["w1","w\n2"]},"verify":"full",)"
        R"("project_id":"proj","project_name":"Film \\ one","items":[{"source":"/src/one",)"
        R"("relative":"one","identity":{"dev":1,"ino":20,"len":10,"modified":55340232221128667193,)"
        R"("directory":false}},{"source":"/src/片场","relative":"片场","identity":{"dev":1,"ino":21,)"
        R"("len":0,"modified":7,"directory":true}},{"source":"/src/片场/two\t","relative":"片场/two\t",)"
        R"("identity":{"dev":1,"ino":22,"len":20,"modified":8,"directory":false}}],)"
        R"("source_directories":[["/src/片场",{"dev":1,"ino":21,"len":0,)"
        R"("modified":340282366920938463463374607431768211455,"directory":true}]],"roots":[["/dst/a",)"
        R"({"dev":2,"ino":10,"len":0,"modified":5,"directory":true},"uuid-a"],["/dst/\"b\"",{"dev":3,)"
        R"("ino":11,"len":0,"modified":6,"directory":true},"uuid-b"]]},)"
        R"("snapshot":{"id":"11111111-2222-4333-8444-555555555555","kind":"projectAssets",)"
        R"("projectId":null,"projectName":null,"state":"copying","filesDone":0,"filesTotal":0,)"
        R"("bytesDone":0,"bytesTotal":0,"currentFile":null,"destinations":[{"path":"/dst/a",)"
        R"("label":"A","state":"done","bytesDone":1,"bytesTotal":2,"filesDone":3,"filesTotal":4,)"
        R"("verifyPassed":true,"verifyDescription":"full","message":"note"}],"verify":"full",)"
        R"("message":null,"failed":[{"sourcePath":"/src/two","destination":"/dst/b","reason":"原因"}],)"
        R"("createdAt":"2026-12-13T20:00:00+00:00"},"startedAt":"2026-12-13T20:00:01.5+00:00",)"
        R"("finishedAt":null,"completed":{"0:/src/one":{"relative":"one","size":10,)"
        R"("hash":18446744073709551615},"1:/src/one":{"relative":"one","size":10,"hash":null}},)"
        R"("pendingPublications":{"1:/src/片场/two\t":{"relative":"片场/two\t","size":20,"hash":5}},)"
        R"("claimed_directories":{"0:片场":{"dev":2,"ino":30,"len":0,"modified":55340232221128667193,)"
        R"("directory":true},"1:片场":{"dev":3,"ino":31,"len":0,"modified":9,"directory":true}},)"
        R"("pendingDirectories":{"1:x":{"token":"token","staging":"stage","identity":{"dev":3,"ino":31,)"
        R"("len":0,"modified":9,"directory":true}},"1:y":{}},"retryOf":"old"})";
    EXPECT_EQ(record_to_json_text(record), saved);
    // The receipts keyed by text and the claims, whole or with the plan apart, are read as stored.
    auto read = read_record(saved);
    // Only receipts and claims are compared, not the whole record: the NaN duration was written as
    // null and cannot come back, and NaN does not equal even itself.
    ASSERT_OK(read);
    EXPECT_EQ(read->completed, record.completed);
    EXPECT_EQ(read->claimed_directories, record.claimed_directories);
    auto read_apart = read_record(earlier_fields_apart(saved), plan_json_text(record.plan));
    ASSERT_OK(read_apart);
    EXPECT_EQ(read_apart->completed, record.completed);
    EXPECT_EQ(read_apart->claimed_directories, record.claimed_directories);
    // Pending publications and folders are filled here, so this also shows that they stay with the
    // fields when receipts and claims leave.
    EXPECT_EQ(joined_apart(record), record_to_json_text(without_rows(record)));
}

// One text for the reader and what should come of it. The error is a part of the expected message,
// not the whole of it.
struct ReadCase {
    std::string_view name;
    std::string text;
    std::string_view error;   // "" = reads
};

// The smallest text the reader accepts; whatever it leaves out, such as the project, source
// folders, claims and times, has a default. `extra` lands after "completed" at the record's top
// level and `snapshot_extra` after "createdAt" inside the snapshot, so each must begin with a
// comma.
std::string minimal_record(std::string_view extra = "", std::string_view snapshot_extra = "")
{
    return std::string(R"({"plan":{"preview":{"previewId":"p","kind":"fileCopy","entries":[],"destinations":[],)"
                       R"("filesTotal":0,"bytesTotal":0,"blockers":[],"warnings":[]},"verify":"none","items":[],)"
                       R"("roots":[]},"snapshot":{"id":"t","kind":"fileCopy","state":"copying","filesDone":0,)"
                       R"("filesTotal":0,"bytesDone":0,"bytesTotal":0,"destinations":[],"verify":"none",)"
                       R"("failed":[],"createdAt":"x")") +
           std::string(snapshot_extra) + R"(},"completed":{})" + std::string(extra) + "}";
}

TEST(TransferRecordJson, ReaderDefaultsRefusesAndSkipsAsStoredRecordsNeed)
{
    // Cases made with replace() take the offset from a second, identical minimal_record(), and
    // their lengths are those of the text removed: 12 for ,"failed":[] and 14 for "completed":{}.
    // A repeated field is refused but a repeated map key is not. An unknown key is skipped
    // whatever its value, so "claimedDirectories" may hold a 5. The last modification time is
    // 2^128, one more than the largest that fits.
    const ReadCase cases[] = {
        {"defaults", minimal_record(), ""},
        {"null maps refused", minimal_record(R"(,"pendingPublications":null)"),
         "invalid type: null, expected a map"},
        {"missing completed",
         R"({"plan":{"preview":{"previewId":"p","kind":"k","entries":[],"destinations":[],"filesTotal":0,)"
         R"("bytesTotal":0,"blockers":[],"warnings":[]},"verify":"none","items":[],"roots":[]},)"
         R"("snapshot":{"id":"t","kind":"k","state":"s","filesDone":0,"filesTotal":0,"bytesDone":0,"bytesTotal":0,)"
         R"("destinations":[],"verify":"none","failed":[],"createdAt":"x"}})",
         "missing field `completed`"},
        {"plan named first", R"({"completed":{}})", "missing field `plan`"},
        {"camel-case claimedDirectories skipped", minimal_record(R"(,"claimedDirectories":{"0:x":5})"), ""},
        {"hex hash refused", minimal_record(R"(,"pendingPublications":{"k":{"relative":"r","size":1,"hash":"ff"}})"),
         "invalid type: string \"ff\", expected u64"},
        {"repeated field refused", minimal_record(R"(,"retryOf":"a","retryOf":"b")"), "duplicate field `retryOf`"},
        {"repeated map key keeps the later",
         minimal_record(R"(,"pendingPublications":{"k":{"relative":"a","size":1,"hash":null},"k":{"relative":"b","size":2,"hash":null}})"),
         ""},
        {"missing failed", minimal_record("", "").replace(minimal_record().find(R"(,"failed":[])"), 12, ""),
         "missing field `failed`"},
        {"trailing value", minimal_record() + " {}", "trailing"},
        {"receipt of no planned file refused",
         minimal_record().replace(minimal_record().find(R"("completed":{})"), 14,
                                  R"("completed":{"0:/s/x":{"relative":"x","size":1,"hash":null}})"),
         "receipt key `0:/s/x` names no planned file"},
        {"null record", "null", "invalid type: null, expected struct Record"},
        {"string modified refused",
         minimal_record(R"(,"claimed_directories":{"0:d":{"dev":1,"ino":2,"len":0,"modified":"5","directory":true}})"),
         "invalid number"},
        {"negative modified refused",
         minimal_record(R"(,"claimed_directories":{"0:d":{"dev":1,"ino":2,"len":0,"modified":-5,"directory":true}})"),
         "number out of range"},
        {"modified beyond 128 bits refused",
         minimal_record(
             R"(,"claimed_directories":{"0:d":{"dev":1,"ino":2,"len":0,"modified":340282366920938463463374607431768211456,"directory":true}})"),
         "number out of range"},
    };
    // A case that should have been refused but reads ends the whole test, as there is no error to
    // look into; the other checks let the remaining cases run.
    for (const auto& c : cases) {
        auto read = read_record(c.text);
        if (c.error.empty()) {
            EXPECT_FALSE(read.is_error()) << c.name << ": " << testing::error_text(read);
            continue;
        }
        ASSERT_TRUE(read.is_error()) << c.name;
        EXPECT_NE(read.error().message().find(c.error), std::string::npos) << c.name << ": " << read.error().message();
        // Every refusal carries the same code, whether the text is broken JSON, a field has the
        // wrong type or a receipt names no planned file.
        EXPECT_EQ(read.error().code(), "json") << c.name;
    }

    // The table shows only that a repeated map key is accepted; this shows which value wins.
    auto later = read_record(minimal_record(
        R"(,"pendingPublications":{"k":{"relative":"a","size":1,"hash":null},"k":{"relative":"b","size":2,"hash":null}})"));
    ASSERT_OK(later);
    EXPECT_EQ(later->pending_publications.at("k").relative, "b");
    // The fields left out of the text come back as absent or empty, not as empty strings.
    auto absent = read_record(minimal_record());
    ASSERT_OK(absent);
    EXPECT_FALSE(absent->snapshot.message.has_value());
    EXPECT_FALSE(absent->retry_of.has_value());
    EXPECT_TRUE(absent->claimed_directories.empty());
}

// A root is stored as an array of path, identity and volume, and the identity inside it may be an
// array too, in the order dev, ino, len, modified, directory.
TEST(TransferRecordJson, ReadsArrayFormsAndRefusesRootsWrittenAsObjects)
{
    // Swaps the empty list, 10 characters long, for a list holding the one root given.
    auto with_root = [](std::string_view root) {
        auto text = minimal_record();
        text.replace(text.find(R"("roots":[])"), 10, std::string(R"("roots":[)") + std::string(root) + "]");
        return text;
    };
    EXPECT_OK(read_record(with_root(R"(["/d",[1,2,0,3,true],"vol"])")));
    auto refused = read_record(with_root(R"({"path":"/d"})"));
    ASSERT_TRUE(refused.is_error());
    EXPECT_NE(refused.error().message().find("expected a tuple of size 3"), std::string::npos);
}

// The nested value sits under a key the reader does not know, so the depth limit holds even for
// values that are only skipped.
TEST(TransferRecordJson, NestingDeeperThanTheReaderAcceptsIsRefused)
{
    // 131 arrays inside one another, one here and 130 from the loop. Opening and closing brackets
    // match, so depth is the only thing wrong with the text.
    std::string deep = "[";
    std::string close = "]";
    for (int i = 0; i < 130; ++i) {
        deep += "[";
        close += "]";
    }
    auto read = read_record(minimal_record(R"(,"note":)" + deep + close));
    ASSERT_TRUE(read.is_error());
    EXPECT_NE(read.error().message().find("recursion limit exceeded"), std::string::npos);
}

// Root 0 has a committed receipt for the 20-byte file, leaving 10 + 30 = 40. Root 1 has only a
// pending publication, which does not count as committed, so it needs 10 + 20 + 30 = 60. The
// folder's length of 4096 is added to neither.
TEST(TransferRecord, RequiredBytesCountFilesWithoutACommittedReceiptPerRoot)
{
    Record record = sample_record();
    record.plan.items = {TransferItem{"/s/a", "a", file_identity(1, 10)}, TransferItem{"/s/b", "b", file_identity(2, 20)},
                         TransferItem{"/s/c", "c", file_identity(3, 30)},
                         TransferItem{"/s/d", "d", Identity{1, 4, 4096, 0, true}}};
    record.completed.set(0, 1, Receipt{"b", 20, 1});
    record.pending_publications[entry_key(1, "/s/a")] = Receipt{"a", 10, 2};
    EXPECT_EQ(required_bytes(record), (std::vector<std::uint64_t>{40, 60}));

    // The result has one number per root even when there is nothing to copy. The receipt for item
    // 1 is still held although the plan no longer has that item, and it must not pull the sum
    // below zero.
    record.plan.items.clear();
    EXPECT_EQ(required_bytes(record), (std::vector<std::uint64_t>{0, 0}));
    // With no roots the result is empty, whatever receipts remain.
    record.plan.roots.clear();
    EXPECT_TRUE(required_bytes(record).empty());
}

// States are plain text and matched exactly, case included: "Queued" is not "queued".
TEST(TransferRecord, OnlyQueuedCopyingAndVerifyingAreActive)
{
    for (auto state : {"queued", "copying", "verifying"})
        EXPECT_TRUE(active(state)) << state;
    // Besides the finished states, an unknown or empty one counts as not active.
    for (auto state : {"done", "failed", "cancelled", "interrupted", "Queued", ""})
        EXPECT_FALSE(active(state)) << state;
}

}  // namespace
}  // namespace kelvarin::store::transfer

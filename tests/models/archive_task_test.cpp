/*
 * Pins how archive requests and task snapshots cross the JSON boundary. Requests are read from
 * already parsed values, and snapshots are written to text and read back from it. Table rows pair
 * an input with the exact refusal text, where an empty string means the input must be accepted.
 * Refusals from a parsed value carry no position, while those from snapshot text end with a line
 * and column, so the two tables are compared differently.
 */
#include "models/archive_task.hpp"

#include "support/test_support.hpp"

using namespace kelvarin::models;
using kelvarin::core::Json;

namespace {

// Folds success into an empty string, so accepted and refused rows go through the same equality
// check.
std::string json_refusal(const kelvarin::Result<ArchiveRequest>& r) { return r.is_error() ? r.error().details() : ""; }

struct RequestCase {
    const char* json;
    const char* refusal;   // "" = accepted
    // Compared only for accepted rows; refused rows leave it empty.
    std::vector<std::string> excludes;
};

// An object may omit excludes but may not set it to null. The array form takes the fields by
// position: two elements leave excludes empty, three fill it, and one or four are refused with
// different length messages. Unknown object keys such as extra are ignored.
const RequestCase kRequestCases[] = {
    {R"({"projectId":"p","targetDir":"/t"})", "", {}},
    {R"({"projectId":"p","targetDir":"/t","excludes":["a","b/c"],"extra":1})", "", {"a", "b/c"}},
    {R"({"projectId":"p","targetDir":"/t","excludes":null})", "invalid type: null, expected a sequence", {}},
    {R"({"projectId":"p"})", "missing field `targetDir`", {}},
    {R"({"projectId":1,"targetDir":"/t"})", "invalid type: integer `1`, expected a string", {}},
    {R"(["p","/t"])", "", {}},
    {R"(["p","/t",["x"]])", "", {"x"}},
    {R"(["p"])", "invalid length 1, expected struct ArchiveRequest with 3 elements", {}},
    {R"([])", "invalid length 0, expected struct ArchiveRequest with 3 elements", {}},
    {R"(["p","/t",[],4])", "invalid length 4, expected fewer elements in array", {}},
    {R"("p")", "invalid type: string \"p\", expected struct ArchiveRequest", {}},
    {R"(null)", "invalid type: null, expected struct ArchiveRequest", {}},
};

// Sets just the fields that must be written, leaving the optional ones absent so that a test can
// show they produce no keys.
ArchiveTaskSnapshot minimal_snapshot()
{
    ArchiveTaskSnapshot snapshot;
    snapshot.id = "a-1";
    snapshot.project_id = "p-1";
    snapshot.project_name = "婚礼";
    snapshot.target_dir = "/media/u/ARCHIVE";
    snapshot.state = ArchiveTaskState::Interrupted;
    snapshot.files_done = 3;
    snapshot.files_total = 4;
    // Both byte counts are odd and above 2^53, so a double cannot hold them. A detour through
    // floating point would turn 9007199254740993 into 9007199254740992 and break the text
    // comparison.
    snapshot.bytes_done = 9'007'199'254'740'993;
    snapshot.bytes_total = 9'007'199'254'740'995;
    return snapshot;
}

}  // namespace

TEST(ArchiveRequestReader, AcceptsObjectsAndShortArraysAndRefusesTheRest)
{
    for (const auto& c : kRequestCases) {
        auto read = read_archive_request(Json::parse(c.json));
        EXPECT_EQ(json_refusal(read), c.refusal) << c.json;
        if (!read.is_error()) {
            EXPECT_EQ(read->project_id, "p") << c.json;
            EXPECT_EQ(read->target_dir, "/t") << c.json;
            EXPECT_EQ(read->excludes, c.excludes) << c.json;
        }
    }
}

TEST(ArchiveSnapshotJson, LeavesOutAbsentFieldsAndReadsItsOwnTextBack)
{
    auto snapshot = minimal_snapshot();
    const auto text = archive_snapshot_text(snapshot);
    // The literal fixes key order as well as content, and it holds no key for the exclusions,
    // retry source, current file, message or result, all still absent here.
    EXPECT_EQ(text, R"({"id":"a-1","projectId":"p-1","projectName":"婚礼","targetDir":"/media/u/ARCHIVE",)"
                    R"("state":"interrupted","filesDone":3,"filesTotal":4,"bytesDone":9007199254740993,)"
                    R"("bytesTotal":9007199254740995})");
    auto read = read_archive_snapshot_text(text);
    ASSERT_OK(read);
    EXPECT_EQ(*read, snapshot);
    EXPECT_FALSE(archive_state_is_active(read->state));

    // Fills the optional fields for a second round trip, starting with a list that is present but
    // has no entries.
    snapshot.excludes = std::vector<std::string>{};
    snapshot.retry_of = "a-0";
    snapshot.current_file = "A/clip.mov";
    snapshot.message = "完成";
    // Initialised by position, so the order of the struct's members matters here. The five numbers
    // all differ, so a value read into the wrong member shows up in the comparison.
    snapshot.result = ArchiveResult{"/media/u/ARCHIVE/P", 4, 10, 3, 1, 7, "完整校验通过", "/m.mhl", "2026-01-01T00:00:00+08:00"};
    auto full = read_archive_snapshot_text(archive_snapshot_text(snapshot));
    ASSERT_OK(full);
    EXPECT_EQ(*full, snapshot);
    // An empty exclusion list is written and stays apart from an absent one.
    EXPECT_NE(archive_snapshot_text(snapshot).find(R"("excludes":[])"), std::string::npos);
}

TEST(ArchiveSnapshotReader, ReadsStoredVariantsAndRefusesWithTheReadersMessages)
{
    // Has no braces and ends in a comma, so each object row adds the opening brace and continues
    // with its own keys. The last row uses this to give id a second time.
    const std::string base = R"("id":"a","projectId":"p","projectName":"n","targetDir":"/t",)";
    struct Case {
        std::string text;
        std::string refusal;   // "" = accepted; a stored text's refusal points at the end of the value
    };
    // State names are case-sensitive, and a state may also be an object holding its name with a
    // null value. The array form needs all 14 elements: optional places may be null, but dropping
    // the last one is refused.
    const Case cases[] = {
        {"{" + base + R"("state":"done","filesDone":0,"filesTotal":0,"bytesDone":0,"bytesTotal":0,"result":null,"x":1})", ""},
        {"{" + base + R"("state":{"failed":null},"filesDone":0,"filesTotal":0,"bytesDone":0,"bytesTotal":0})", ""},
        {R"(["a","p","n","/t",null,null,"copying",1,2,3,4,null,null,null])", ""},
        {R"(["a","p","n","/t",null,null,"copying",1,2,3,4,null,null])",
         "invalid length 13, expected struct ArchiveTaskSnapshot with 14 elements"},
        {"{" + base + R"("state":"Done","filesDone":0,"filesTotal":0,"bytesDone":0,"bytesTotal":0})",
         "unknown variant `Done`, expected one of `copying`, `verifying`, `writingMhl`, `done`, `failed`, "
         "`cancelled`, `interrupted`"},
        {"{" + base + R"("state":"queued","filesDone":0,"filesTotal":0,"bytesDone":0,"bytesTotal":0})",
         "unknown variant `queued`, expected one of `copying`, `verifying`, `writingMhl`, `done`, `failed`, "
         "`cancelled`, `interrupted`"},
        {"{" + base + R"("state":"done","filesDone":-1,"filesTotal":0,"bytesDone":0,"bytesTotal":0})",
         "invalid value: integer `-1`, expected u64"},
        {"{" + base + R"("state":"done","filesDone":1.5,"filesTotal":0,"bytesDone":0,"bytesTotal":0})",
         "invalid type: floating point `1.5`, expected u64"},
        {"{" + base + R"("state":"done","filesDone":0,"filesTotal":0,"bytesDone":0,"bytesTotal":0,)"
                      R"("result":{"targetPath":"/t/P","fileCount":1,"totalBytes":1,"copiedFiles":1,"skippedFiles":0,)"
                      R"("durationSecs":0,"verifyDesc":"v","mhlPath":"/m"}})",
         "missing field `completedAt`"},
        {"{" + base + R"("id":"b","state":"done","filesDone":0,"filesTotal":0,"bytesDone":0,"bytesTotal":0})",
         "duplicate field `id`"},
    };
    for (const auto& c : cases) {
        auto read = read_archive_snapshot_text(c.text);
        const auto refusal = read.is_error() ? read.error().details() : std::string();
        if (c.refusal.empty())
            EXPECT_EQ(refusal, "") << c.text;
        else if (c.refusal.starts_with("duplicate"))
            EXPECT_TRUE(refusal.starts_with(c.refusal)) << refusal;
        else
            EXPECT_EQ(refusal, c.refusal + " at line 1 column " + std::to_string(c.text.size())) << c.text;
    }
}

/*
 * Pins the text forms of a task's data: the compact JSON of a snapshot, the name and grouping of
 * each state, and the failed-file list kept as column text. Each test builds its values by hand
 * and compares exact text, so renaming or reordering a JSON key fails here.
 */
#include "tasks/types.hpp"

#include "support/test_support.hpp"

using namespace kelvarin;
using namespace kelvarin::tasks;

namespace {

TEST(TaskSnapshotJson, KeysInOrderAbsentFieldsLeftOutListsAlwaysPresent)
{
    TaskSnapshot s;
    s.id = "t1";
    s.state = TaskState::WritingMhl;
    s.dests = {{"/work", "工作盘", true, std::nullopt}};
    // Comparing the whole string also shows that plain fields are written when empty, zero or
    // false, while an unset optional such as the destination's note leaves no key at all.
    EXPECT_EQ(core::to_compact_json(to_json(s)),
              R"({"id":"t1","projectId":"","projectName":"","cardLabel":"","cameraSlot":"","roll":"",)"
              R"("state":"writingMhl","notifyDone":false,"notifySuccess":false,"notifyFailure":false,)"
              R"("notificationLang":"","verifyMode":"none","filesDone":0,"filesTotal":0,"bytesDone":0,"bytesTotal":0,"bytesPerSec":0,)"
              R"("dests":[{"path":"/work","label":"工作盘","ok":true}]})");

    s.eta_secs = 3;
    s.current_file = "A/1.MOV";
    s.mhl_entries_done = 2;
    s.mhl_entries_total = 6;
    s.message = "m";
    s.dests[0].note = "n";
    s.result = TaskResult{};
    s.result->report_path = "/r.txt";
    auto json = core::to_compact_json(to_json(s));
    // The searched piece spans several neighbouring keys to fix where the optional ones land:
    // etaSecs directly after bytesPerSec, message after dests.
    EXPECT_NE(json.find(R"("bytesPerSec":0,"etaSecs":3,"currentFile":"A/1.MOV","mhlEntriesDone":2,"mhlEntriesTotal":6,"dests":[{"path":"/work","label":"工作盘","ok":true,"note":"n"}],"message":"m","result":{)"),
              std::string::npos);
    EXPECT_NE(json.find(R"("verifyMode":"none","verifyPassed":false,"verifyDesc":[],"failed":[],"mhlPaths":[],"reportPath":"/r.txt","ejected":false})"),
              std::string::npos);
}

TEST(TaskState, TextsAndGroups)
{
    const std::pair<TaskState, std::string_view> texts[] = {
        {TaskState::Queued, "queued"},     {TaskState::Copying, "copying"},     {TaskState::Verifying, "verifying"},
        {TaskState::WritingMhl, "writingMhl"}, {TaskState::Ejecting, "ejecting"}, {TaskState::Done, "done"},
        {TaskState::Failed, "failed"},     {TaskState::Cancelled, "cancelled"},
    };
    for (auto [state, text] : texts) {
        EXPECT_EQ(task_state_text(state), text);
        // Relies on the declaration order of the enum: Ejecting <= Ejecting is active, Done comes
        // later and is terminal. Queued is active but not running.
        EXPECT_EQ(is_active(state), state <= TaskState::Ejecting) << text;
        EXPECT_EQ(is_running(state), state != TaskState::Queued && is_active(state)) << text;
        EXPECT_EQ(is_terminal(state), !is_active(state)) << text;
    }
}

TEST(FailedFiles, RoundTripThroughTheColumnText)
{
    // A failure bound for a destination keeps its place among them; rows written before that was
    // kept, without "destIndex", still read.
    std::vector<FailedFile> files = {{"DCIM/1.MOV", "工作盘", "目标盘空间不足"}, {"a\"b.wav", "", ""},
                                     {"DCIM/2.MOV", "项目", "目标盘空间不足", 1}};
    const auto text = failed_files_json(files);
    EXPECT_NE(text.find(R"({"relPath":"DCIM/2.MOV","destLabel":"项目","reason":"目标盘空间不足","destIndex":1})"),
              std::string::npos)
        << text;
    // The quote in a"b.wav must be escaped on writing and restored on reading for the lists to
    // match.
    auto read = parse_failed_files(text);
    ASSERT_OK(read);
    EXPECT_EQ(*read, files);
    EXPECT_EQ(failed_files_json({}), "[]");
    // Unlike destIndex, the label and reason cannot both be missing; such an entry fails the whole
    // parse.
    EXPECT_TRUE(parse_failed_files("[{\"relPath\":\"a\"}]").is_error());
    // An object in place of the array is an error, not an empty list.
    EXPECT_TRUE(parse_failed_files("{}").is_error());
}

}  // namespace

/*
 * Checks the task reports built from stored transfer records, local archive attempts and NAS
 * archive runs. The fixture writes rows into a temporary catalogue; the tests then read them
 * through the function for one kind, such as transfers(), or through list(), which joins the
 * kinds. Good rows are compared field by field. Damaged rows must come back as reports in state
 * "unreadable" with one warning, without stopping the others from being listed.
 */
#include "core/encoding/uuid.hpp"
#include "core/nas/records/manifest_reference.hpp"
#include "store/catalogue/db.hpp"
#include "store/network_tasks/network_tasks.hpp"
#include "store/report/derived_reports.hpp"
#include "store/report/report_list.hpp"
#include "store/store_test_support.hpp"
#include "store/report/report_rows_fixture.hpp"
#include "support/network_plan_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>

namespace kelvarin::store::report {
namespace {

using nlohmann::json;
using testing::error_text;
using testing::TempDir;

class DerivedReportsTest : public ::testing::Test {
protected:
    DerivedReportsTest() : connection_(std::move(init_db(dir_.path())).value()) {}
    void add_transfer(const std::string& id, const json& record)
    {
        ASSERT_OK(connection_.execute("INSERT INTO transfer_tasks (id, record_json) VALUES (?1, ?2)", id, record.dump()));
    }
    // The state goes into the column as well as into the snapshot, so a caller should pass the
    // same one in both. The start and finish columns are fixed one minute apart.
    void add_archive(const std::string& id, const json& snapshot, const std::string& state)
    {
        ASSERT_OK(connection_.execute("INSERT INTO archive_attempts (id,project_id,snapshot_json,created_at,started_at,"
                                      "finished_at,state) VALUES (?1,'p1',?2,'2026-03-01T00:00:00Z',"
                                      "'2026-03-01T00:00:00Z','2026-03-01T00:01:00Z',?3)",
                                      id, snapshot.dump(), state));
    }
    // One NAS run as the archive stores it; `table` is the current attempts or the earlier runs.
    struct NetworkRow {
        // The defaults describe a verified first run in the current table, with no receipt, error
        // or stored project name. A test names just the fields it is about.
        std::string table = "network_archive_tasks";
        std::string attempt_id = kNasAttempt;
        std::int64_t run_sequence = 1;
        std::string plan_json = core::nas::write_plan_json(kelvarin::testing::sample_network_plan()).value();
        // Left empty, add_network works out the digest that matches the plan; a value set here is
        // stored as it is, to make the two disagree.
        std::optional<std::string> plan_sha256 = std::nullopt;
        std::string state = "verified";
        std::optional<std::string> error = std::nullopt;
        std::optional<std::string> receipt_json = std::nullopt;
        std::optional<std::string> created_at = "2026-03-01T00:00:00Z";
        std::optional<std::string> project_name = std::nullopt;
    };
    static constexpr const char* kNasAttempt = "44444444-4444-4444-8444-444444444444";
    void add_network(const NetworkRow& row)
    {
        // Hashes the exact text that is stored. A case that swaps the plan therefore still has a
        // matching digest, and gets past the digest check to the fault it is meant to show.
        const auto digest = row.plan_sha256.value_or(network_tasks::hash(row.plan_json));
        if (row.table == "network_archive_tasks") {
            // The fixed times run from 00:00:10 to 00:02:11.9, which is 121.9 seconds; the report
            // expects 121.
            ASSERT_OK(connection_.execute(
                "INSERT INTO network_archive_tasks (attempt_id,project_id,root_id,target_path,plan_json,plan_sha256,"
                "state,error,receipt_json,run_sequence,created_at,started_at,finished_at,project_name) VALUES (?1,"
                "'11111111-1111-4111-8111-111111111111','33333333-3333-4333-8333-333333333333','/nas/share/root',?2,?3,"
                "?4,?5,?6,?7,?8,'2026-03-01T00:00:10Z','2026-03-01T00:02:11.9Z',?9)",
                row.attempt_id, row.plan_json, digest, row.state, row.error, row.receipt_json, row.run_sequence,
                row.created_at, row.project_name));
        } else {
            // Earlier runs are keyed by attempt and run number, as in "<attempt>#2". Start and
            // finish are NULL here, so reports built from these rows have no duration.
            ASSERT_OK(connection_.execute(
                "INSERT INTO network_archive_runs (report_key,attempt_id,run_sequence,plan_json,plan_sha256,state,error,"
                "receipt_json,created_at,started_at,finished_at,project_name) VALUES (?1||'#'||?2,?1,?2,?3,?4,?5,?6,?7,"
                "?8,NULL,NULL,?9)",
                row.attempt_id, row.run_sequence, row.plan_json, digest, row.state, row.error, row.receipt_json,
                row.created_at, row.project_name));
        }
    }
    // Declared before the connection, which is opened on its path: members are built in this order
    // and destroyed in reverse, so the connection closes before the directory object goes.
    TempDir dir_;
    Connection connection_;
};

// The text a finished run stores as its receipt. Only the file count varies, and the reports show
// it as completed_files.
std::string manifest_receipt(std::uint64_t files)
{
    return core::nas::ManifestReference{"07_项目文档/归档报告/archive.mhl", std::string(64, 'a'), files, 23}.to_text();
}

// The first half reads sound records through transfers(); the second adds three damaged ones and
// reads the lot through list().
TEST_F(DerivedReportsTest, TransferRecordsBecomeReports)
{
    json item = {{"source", "/src/first"}, {"relative", "first"},
                 {"identity", {{"dev", 1}, {"ino", 2}, {"len", 10}, {"modified", 0}, {"directory", false}}}};
    // The times are 1.9 seconds apart and the report gives 1, so part seconds are dropped. Both
    // items share one source, which becomes the label.
    add_transfer("t1", transfer_record("t1", "projectAssets", "none", json::array({destination(std::nullopt)}),
                                       "2026-03-01T00:00:00Z", "2026-03-01T00:00:01.9Z", json::array({item, item})));
    // The finish lies four seconds before the start. The expected duration is 0, where an unsigned
    // subtraction would wrap to a huge number.
    add_transfer("t2", transfer_record("t2", "other", "full",
                                       json::array({destination(std::nullopt), destination(true), destination(false)}),
                                       "2026-03-01T00:00:05Z", "2026-03-01T00:00:01Z", json::array()));
    add_transfer("t3", transfer_record("t3", "fileCopy", "full", json::array(), std::nullopt, std::nullopt,
                                       json::array()));
    auto reports = transfers(connection_);
    ASSERT_OK(reports);
    ASSERT_EQ(reports->size(), 3u);
    const auto& assets = (*reports)[0];
    EXPECT_EQ(assets.key, "projectAssets:t1");
    EXPECT_EQ(assets.source_label, "/src/first");
    EXPECT_EQ(assets.duration_secs, 1u);
    EXPECT_EQ(assets.source_files, 3u);
    EXPECT_EQ(assets.source_bytes, 30u);
    // A destination without a verify result reads "notRun" here because the mode is "none"; under
    // "full" the same destination reads "unknown", as in the next report.
    EXPECT_EQ(assets.destinations.at(0).verification, "notRun");
    EXPECT_EQ(assets.destinations.at(0).completed_files, 1u);
    EXPECT_FALSE(assets.destinations.at(0).copied_files);
    EXPECT_EQ(assets.failures.at(0), (core::report::ReportFailure{"/src/a", "/dst", "io", "material"}));
    EXPECT_EQ(assets.warnings, (std::vector<std::string>{"note"}));

    const auto& other = (*reports)[1];
    // The stored type "other" is reported as a file copy.
    EXPECT_EQ(other.task_type, "fileCopy");
    EXPECT_FALSE(other.source_label);
    EXPECT_EQ(other.duration_secs, 0u);
    EXPECT_EQ(other.destinations.at(0).verification, "unknown");
    EXPECT_EQ(other.destinations.at(1).verification, "passed");
    EXPECT_EQ(other.destinations.at(2).verification, "failed");
    EXPECT_FALSE((*reports)[2].duration_secs);

    // Still valid JSON, but without a field the report needs, so the failure comes from reading
    // the record and not from parsing the text.
    auto broken = transfer_record("t4", "fileCopy", "full", json::array(), std::nullopt, std::nullopt, json::array());
    broken["snapshot"].erase("createdAt");
    add_transfer("t4", broken);
    // Stored bytes that are not JSON at all, as a torn write would leave them.
    ASSERT_OK(connection_.execute("INSERT INTO transfer_tasks (id, record_json) VALUES ('t5', '{\"plan\":')"));
    // A whole record, stored as a blob by another tool.
    add_transfer("t6", transfer_record("t6", "fileCopy", "full", json::array(), std::nullopt, std::nullopt,
                                       json::array()));
    // The bytes stay the same and only the storage type changes; that alone makes the record
    // unreadable.
    ASSERT_OK(connection_.execute("UPDATE transfer_tasks SET record_json = CAST(record_json AS BLOB) WHERE id = 't6'"));
    // quote() writes text and blobs differently, so the comparison at the end catches a changed
    // storage type as well as changed content. It shows that listing leaves damaged rows as they
    // were.
    const auto stored = kelvarin::testing::rows(connection_, "SELECT id, quote(record_json) FROM transfer_tasks ORDER BY id");
    auto listed = list(connection_, {});
    ASSERT_OK(listed);   // the damaged records cost only themselves
    ASSERT_EQ(listed->size(), 6u);
    // Looked up by key, so this test does not depend on the order of the list.
    std::map<std::string, core::report::TaskReport> by_key;
    for (const auto& report : *listed)
        by_key.emplace(report.key, report);
    // Each key is paired with a text its warning must contain. The record of t5 cannot be parsed
    // to give its type, yet it is still listed under "fileCopy".
    for (const auto& [key, missing] : {std::pair{"fileCopy:t4", "createdAt"}, std::pair{"fileCopy:t5", "数据解析失败"},
                                       std::pair{"fileCopy:t6", "holds BLOB"}}) {
        ASSERT_TRUE(by_key.contains(key)) << key;
        const auto& unreadable = by_key.at(key);
        EXPECT_EQ(unreadable.state, "unreadable") << key;
        ASSERT_EQ(unreadable.warnings.size(), 1u) << key;
        EXPECT_TRUE(unreadable.warnings[0].starts_with("这条任务记录无法读取，已原样保留：")) << unreadable.warnings[0];
        EXPECT_NE(unreadable.warnings[0].find(missing), std::string::npos) << unreadable.warnings[0];
    }
    EXPECT_EQ(by_key.at("projectAssets:t1").state, (*reports)[0].state);
    EXPECT_EQ(kelvarin::testing::rows(connection_, "SELECT id, quote(record_json) FROM transfer_tasks ORDER BY id"), stored);
}

// A finished attempt takes its figures from the result in its snapshot; a failed one has no result
// and shows its message as a warning instead.
TEST_F(DerivedReportsTest, LocalArchiveAttemptsBecomeReports)
{
    json result = {{"targetPath", "/arch/Film"}, {"fileCount", 12}, {"totalBytes", 1200}, {"copiedFiles", 10},
                   {"skippedFiles", 2}, {"durationSecs", 60}, {"verifyDesc", "12 files"}, {"mhlPath", "/arch/Film.mhl"},
                   {"completedAt", "2026-03-01T08:01:00+08:00"}};
    auto snapshot = [&](std::string id, std::string state, bool with_result) {
        json s = {{"id", id}, {"projectId", "p1"}, {"projectName", "Film"}, {"targetDir", "/arch"}, {"state", state},
                  {"filesDone", 12}, {"filesTotal", 12}, {"bytesDone", 1200}, {"bytesTotal", 1200},
                  {"message", "the message"}};
        if (with_result)
            s["result"] = result;
        return s;
    };
    add_archive("a1", snapshot("a1", "done", true), "done");
    add_archive("a2", snapshot("a2", "failed", false), "failed");
    auto reports = local_archives(connection_);
    ASSERT_OK(reports);
    const auto& done = (*reports)[0];
    EXPECT_EQ(done.key, "localArchive:a1");
    EXPECT_EQ(done.verify_mode, "full");
    EXPECT_EQ(done.mhl_paths, (std::vector<std::string>{"/arch/Film.mhl"}));
    EXPECT_EQ(done.duration_secs, 60u);
    EXPECT_TRUE(done.warnings.empty());
    ASSERT_EQ(done.destinations.size(), 1u);
    EXPECT_EQ(done.destinations[0].verification, "passed");
    EXPECT_EQ(done.destinations[0].message, "the message");
    // The figures agree with each other: 10 copied and 2 skipped make the 12 completed below.
    EXPECT_EQ(done.destinations[0].copied_files, 10u);
    EXPECT_EQ(done.destinations[0].completed_files, 12u);

    const auto& failed = (*reports)[1];
    // The row has start and finish times a minute apart like the finished one, yet no duration is
    // expected: it comes from the missing result, not from the columns. The joined condition
    // requires both values to be absent.
    EXPECT_FALSE(failed.source_files || failed.duration_secs);
    EXPECT_TRUE(failed.mhl_paths.empty());
    EXPECT_EQ(failed.destinations[0].verification, "unknown");
    EXPECT_EQ(failed.warnings, (std::vector<std::string>{"the message"}));

    // The snapshot itself is sound, but it names another id than its row, so its figures must not
    // be shown as those of a3.
    add_archive("a3", snapshot("other", "done", true), "done");
    // Written by hand because add_archive dumps a json value, which cannot produce text that
    // breaks off in the middle.
    ASSERT_OK(connection_.execute("INSERT INTO archive_attempts (id,project_id,snapshot_json,created_at,state) "
                                  "VALUES ('a4','p1','{\"id\":\"a4\",','2026-03-02T00:00:00Z','done')"));
    add_archive("a5", snapshot("a5", "done", true), "done");
    ASSERT_OK(connection_.execute("UPDATE archive_attempts SET snapshot_json = CAST(snapshot_json AS BLOB) WHERE id = 'a5'"));
    auto listed = local_archives(connection_);
    ASSERT_OK(listed);
    ASSERT_EQ(listed->size(), 5u);
    EXPECT_EQ((*listed)[0], done);
    const std::pair<std::string, std::string> unreadable[] = {
        {"a3", "本地归档记录 ID 不一致"}, {"a4", "数据解析失败"}, {"a5", "holds BLOB"}};
    for (std::size_t i = 0; i < std::size(unreadable); ++i) {
        // The damaged rows follow the two good ones as a3, a4, a5, although a4 has the latest
        // creation time, so local_archives() does not sort by that.
        const auto& report = (*listed)[2 + i];
        EXPECT_EQ(report.key, "localArchive:" + unreadable[i].first);
        EXPECT_EQ(report.state, "unreadable");
        ASSERT_EQ(report.warnings.size(), 1u);
        EXPECT_NE(report.warnings[0].find(unreadable[i].second), std::string::npos) << report.warnings[0];
    }
    // Reading the kinds together must succeed with these damaged rows present too.
    ASSERT_OK(list(connection_, {}));
}

TEST_F(DerivedReportsTest, NetworkArchiveRunsBecomeReports)
{
    ASSERT_OK(connection_.execute("INSERT INTO projects (id,name,shoot_date,root_path,preset_id,preset_name,kind,"
                                  "created_at) VALUES ('11111111-1111-4111-8111-111111111111','Film','2026-03-01',"
                                  "'/src/proj','p','P','video','2026-03-01T00:00:00Z')"));
    // Run 3 sits in the current table and run 2 among the earlier runs, both of one attempt. Each
    // must name its predecessor by number: 3 gives "#2", and 2 gives "#1" although no run 1 is
    // stored at this point.
    add_network({.run_sequence = 3, .receipt_json = manifest_receipt(12)});
    add_network({.table = "network_archive_runs", .run_sequence = 2, .state = "failed", .error = "共享断开",
                 .receipt_json = manifest_receipt(12), .created_at = std::nullopt, .project_name = "Old name"});

    auto reports = list(connection_, {});
    ASSERT_OK(reports);
    ASSERT_EQ(reports->size(), 2u);
    const auto& current = (*reports)[0];
    EXPECT_EQ(current.key, std::string("networkArchive:") + kNasAttempt + "#3");
    EXPECT_EQ(current.retry_of, std::string(kNasAttempt) + "#2");
    EXPECT_EQ(current.state, "verified");
    EXPECT_EQ(current.project_id, "11111111-1111-4111-8111-111111111111");
    // The current row stores no name, so this one comes from the projects row. The earlier run
    // keeps its stored "Old name" instead.
    EXPECT_EQ(current.project_name, "Film");
    EXPECT_EQ(current.source_label, "/src/proj");
    EXPECT_EQ(current.duration_secs, 121u);
    // Source figures come from the plan: two files of 12 and 11 bytes, 23 together. The 12
    // completed files below come from the receipt, so the two counts need not match.
    EXPECT_EQ(current.source_files, 2u);
    EXPECT_EQ(current.source_bytes, std::string_view("camera bytes").size() + std::string_view("sound bytes").size());
    EXPECT_EQ(current.verify_mode, "fullSha256");
    EXPECT_EQ(current.mhl_paths, (std::vector<std::string>{"07_项目文档/归档报告/archive.mhl"}));
    EXPECT_TRUE(current.warnings.empty());
    ASSERT_EQ(current.destinations.size(), 1u);
    const auto& share = current.destinations[0];
    EXPECT_EQ(share.label, "/nas/share");
    // The row's target_path is "/nas/share/root", so this path is not a copy of that column; it
    // ends in the archive root's id.
    EXPECT_EQ(share.path, "/nas/share/kelvarin-archive-33333333-3333-4333-8333-333333333333");
    EXPECT_EQ(share.state, "verified");
    EXPECT_EQ(share.completed_files, 12u);
    EXPECT_EQ(share.verification, "passed");
    EXPECT_EQ(share.verify_description, "SHA-256 \u00b7 12 files");
    EXPECT_FALSE(share.copied_files || share.skipped_files || share.progress_bytes || share.message);

    // The earlier run has no creation time: the list cannot date it, and the report says why.
    const auto& earlier = (*reports)[1];
    EXPECT_EQ(earlier.key, std::string("networkArchive:") + kNasAttempt + "#2");
    EXPECT_EQ(earlier.retry_of, std::string(kNasAttempt) + "#1");
    EXPECT_EQ(earlier.project_name, "Old name");
    EXPECT_FALSE(earlier.duration_secs);
    // The run's own error comes first, then the code for the missing creation time.
    EXPECT_EQ(earlier.warnings, (std::vector<std::string>{"共享断开", "legacyNasCreatedAtUnknown"}));
    // The receipt still supplies the file count, but a failed run is not called verified on the
    // strength of it.
    EXPECT_EQ(earlier.destinations.at(0).verification, "unknown");
    EXPECT_EQ(earlier.destinations.at(0).completed_files, 12u);
    EXPECT_EQ(earlier.destinations.at(0).message, "共享断开");

    // A deleted project leaves a row without a stored name nameless, not unlistable; run 1 has no
    // run before it.
    ASSERT_OK(connection_.execute("DELETE FROM network_archive_tasks"));
    ASSERT_OK(connection_.execute("DELETE FROM projects"));
    // Run number 1 is the default. Without a receipt there is no manifest path, file count or
    // verify description, which the checks below confirm.
    add_network({.state = "failed", .error = "已取消"});
    auto first = network_archives(connection_);
    ASSERT_OK(first);
    // Run 2 is still in the earlier runs table, so two reports come back; this picks run 1 by its
    // key without relying on their order.
    const auto& run_one = first->at(0).key == std::string("networkArchive:") + kNasAttempt + "#1" ? first->at(0)
                                                                                                   : first->at(1);
    EXPECT_EQ(run_one.key, std::string("networkArchive:") + kNasAttempt + "#1");
    EXPECT_FALSE(run_one.retry_of);
    EXPECT_FALSE(run_one.project_name);
    EXPECT_TRUE(run_one.mhl_paths.empty());
    EXPECT_FALSE(run_one.destinations.at(0).completed_files || run_one.destinations.at(0).verify_description);
}

// A run whose stored plan or receipt does not check out is not rebuilt from it: it is listed under
// its run's id as unreadable, with why, and every other report is listed as usual.
TEST_F(DerivedReportsTest, AnUntrustworthyNetworkArchiveRunIsListedAsUnreadable)
{
    const auto plan_text = NetworkRow{}.plan_json;
    // The same digest with its letters in upper case, which must be refused: the comparison is on
    // the exact text. The cast to unsigned char matters because std::toupper is undefined for
    // negative char values.
    auto upper_digest = network_tasks::hash(plan_text);
    for (auto& c : upper_digest)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A valid plan that differs from the row in its attempt id. Its digest will match, so the id
    // check has to catch it.
    auto other_attempt = kelvarin::testing::sample_network_plan();
    other_attempt.binding.attempt_id = core::Uuid::parse("55555555-5555-4555-8555-555555555555").value();
    add_transfer("t1", transfer_record("t1", "fileCopy", "full", json::array(), std::nullopt, std::nullopt, json::array()));
    // Where `why` is empty, the check covers just the fixed opening of the warning, which leaves
    // the reader's own wording free to change.
    const struct {
        const char* name;
        NetworkRow row;
        std::string why;
    } cases[] = {
        {"digest in upper case", {.plan_sha256 = upper_digest}, "NAS 报告计划摘要不匹配"},
        {"plan of another attempt", {.plan_json = core::nas::write_plan_json(other_attempt).value()},
         "NAS 报告计划 ID 不一致"},
        {"run number 0", {.run_sequence = 0}, "NAS 报告计划 ID 不一致"},
        {"earlier run with a plan that is no plan", {.table = "network_archive_runs", .plan_json = "{}"}, ""},
        {"receipt that is no manifest reference", {.receipt_json = "{\"relativePath\":1}"}, ""},
    };
    for (const auto& [name, row, why] : cases) {
        SCOPED_TRACE(name);
        // Both tables are cleared because one case writes to the earlier runs; a leftover row
        // would make the count of two reports wrong.
        ASSERT_OK(connection_.execute("DELETE FROM network_archive_tasks"));
        ASSERT_OK(connection_.execute("DELETE FROM network_archive_runs"));
        add_network(row);
        auto listed = list(connection_, {});
        ASSERT_OK(listed);
        ASSERT_EQ(listed->size(), 2u);
        // Told apart by type, since the place of the NAS report in the list is not what is tested
        // here.
        const auto& nas = listed->at(0).task_type == "networkArchive" ? listed->at(0) : listed->at(1);
        const auto& transfer = listed->at(0).task_type == "networkArchive" ? listed->at(1) : listed->at(0);
        // The key is made from the row's own attempt id and run number, so even the refused run 0
        // is listed as "#0". The creation time likewise comes from the row and survives an
        // unusable plan.
        EXPECT_EQ(nas.key, fmt::format("networkArchive:{}#{}", kNasAttempt, row.run_sequence));
        EXPECT_EQ(nas.state, "unreadable");
        EXPECT_EQ(nas.created_at, row.created_at);
        ASSERT_EQ(nas.warnings.size(), 1u);
        EXPECT_TRUE(nas.warnings[0].starts_with("这条任务记录无法读取，已原样保留：" + why)) << nas.warnings[0];
        EXPECT_EQ(transfer.key, "fileCopy:t1");
        EXPECT_NE(transfer.state, "unreadable");
    }
}

}  // namespace
}  // namespace kelvarin::store::report

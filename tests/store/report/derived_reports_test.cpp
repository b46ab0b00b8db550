#include "store/db.hpp"
#include "store/report/derived_reports.hpp"
#include "store/report/report_list.hpp"
#include "store/store_test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kelvarin::store::report {
namespace {

using nlohmann::json;
using testing::error_text;
using testing::TempDir;

json transfer_record(std::string id, std::string kind, std::string verify, json destinations,
                     std::optional<std::string> started, std::optional<std::string> finished, json items)
{
    json snapshot = {{"id", id}, {"kind", kind}, {"projectId", "p1"}, {"projectName", "Film"}, {"state", "done"},
                     {"filesDone", 1}, {"filesTotal", 1}, {"bytesDone", 10}, {"bytesTotal", 10}, {"currentFile", nullptr},
                     {"destinations", destinations}, {"verify", verify}, {"message", "note"},
                     {"failed", json::array({{{"sourcePath", "/src/a"}, {"destination", "/dst"}, {"reason", "io"}}})},
                     {"createdAt", "2026-03-01T00:00:00+00:00"}};
    json preview = {{"previewId", "pv"}, {"kind", kind}, {"entries", json::array()}, {"destinations", json::array()},
                    {"filesTotal", 3}, {"bytesTotal", 30}, {"blockers", json::array()}, {"warnings", json::array()}};
    json plan = {{"asset_directories", json::object()}, {"preview", preview}, {"verify", verify}, {"project_id", "p1"},
                 {"project_name", "Film"}, {"items", items}, {"source_directories", json::array()},
                 {"roots", json::array()}};
    json record = {{"plan", plan}, {"snapshot", snapshot}, {"startedAt", started ? json(*started) : json(nullptr)},
                   {"finishedAt", finished ? json(*finished) : json(nullptr)}, {"completed", json::object()},
                   {"claimed_directories", json::object()}};
    return record;
}

json destination(std::optional<bool> passed)
{
    return {{"path", "/dst"}, {"label", "Dst"}, {"state", "done"}, {"bytesDone", 10}, {"bytesTotal", 10},
            {"filesDone", 1}, {"filesTotal", 1}, {"verifyPassed", passed ? json(*passed) : json(nullptr)},
            {"verifyDescription", "ok"}, {"message", nullptr}};
}

class DerivedReportsTest : public ::testing::Test {
protected:
    DerivedReportsTest() : connection_(std::move(init_db(dir_.path())).value()) {}
    void add_transfer(const std::string& id, const json& record)
    {
        ASSERT_OK(connection_.execute("INSERT INTO transfer_tasks (id, record_json) VALUES (?1, ?2)", id, record.dump()));
    }
    void add_archive(const std::string& id, const json& snapshot, const std::string& state)
    {
        ASSERT_OK(connection_.execute("INSERT INTO archive_attempts (id,project_id,snapshot_json,created_at,started_at,"
                                      "finished_at,state) VALUES (?1,'p1',?2,'2026-03-01T00:00:00Z',"
                                      "'2026-03-01T00:00:00Z','2026-03-01T00:01:00Z',?3)",
                                      id, snapshot.dump(), state));
    }
    TempDir dir_;
    Connection connection_;
};

TEST_F(DerivedReportsTest, TransferRecordsBecomeReports)
{
    json item = {{"source", "/src/first"}, {"relative", "first"},
                 {"identity", {{"dev", 1}, {"ino", 2}, {"len", 10}, {"modified", 0}, {"directory", false}}}};
    add_transfer("t1", transfer_record("t1", "projectAssets", "none", json::array({destination(std::nullopt)}),
                                       "2026-03-01T00:00:00Z", "2026-03-01T00:00:01.9Z", json::array({item, item})));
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
    EXPECT_EQ(assets.destinations.at(0).verification, "notRun");
    EXPECT_EQ(assets.destinations.at(0).completed_files, 1u);
    EXPECT_FALSE(assets.destinations.at(0).copied_files);
    EXPECT_EQ(assets.failures.at(0), (core::report::ReportFailure{"/src/a", "/dst", "io", "material"}));
    EXPECT_EQ(assets.warnings, (std::vector<std::string>{"note"}));

    const auto& other = (*reports)[1];
    EXPECT_EQ(other.task_type, "fileCopy");
    EXPECT_FALSE(other.source_label);
    EXPECT_EQ(other.duration_secs, 0u);
    EXPECT_EQ(other.destinations.at(0).verification, "unknown");
    EXPECT_EQ(other.destinations.at(1).verification, "passed");
    EXPECT_EQ(other.destinations.at(2).verification, "failed");
    EXPECT_FALSE((*reports)[2].duration_secs);

    auto broken = transfer_record("t4", "fileCopy", "full", json::array(), std::nullopt, std::nullopt, json::array());
    broken["snapshot"].erase("createdAt");
    add_transfer("t4", broken);
    auto failed = list(connection_, {});
    ASSERT_TRUE(failed.is_error());
    EXPECT_EQ(failed.error().code(), "json");
    EXPECT_NE(error_text(failed).find("createdAt"), std::string::npos);
}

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
    EXPECT_EQ(done.destinations[0].copied_files, 10u);
    EXPECT_EQ(done.destinations[0].completed_files, 12u);

    const auto& failed = (*reports)[1];
    EXPECT_FALSE(failed.source_files || failed.duration_secs);
    EXPECT_TRUE(failed.mhl_paths.empty());
    EXPECT_EQ(failed.destinations[0].verification, "unknown");
    EXPECT_EQ(failed.warnings, (std::vector<std::string>{"the message"}));

    add_archive("a3", snapshot("other", "done", true), "done");
    EXPECT_EQ(error_text(list(connection_, {})), "本地归档记录 ID 不一致");
}

}  // namespace
}  // namespace kelvarin::store::report

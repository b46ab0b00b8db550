// What a start tells of the files interrupted runs left under final names, for a card copy, a file
// copy and a local archive alike: at each start the text says what is left then; once every
// destination answered and nothing is left, the sentences go, and a text another road wrote stays
// as it stands; a destination that does not answer keeps the text as it was. The page is told once
// the texts are stored, so a list it read before is read again.

#include "commands/app/interrupted_runs_told.hpp"
#include "core/deadline_call.hpp"
#include "core/pipeline/recovery/recovery.hpp"
#include "core/pipeline/writers/exclusive_state.hpp"
#include "store/transfer/transfer_tasks.hpp"
#include "support/stalling_share.hpp"
#include "support/test_support.hpp"
#include "tasks/transfer/transfer_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/xattr.h>
#include <utility>

using namespace kelvarin;
using namespace kelvarin::testing;
namespace fs = std::filesystem;
using core::pipeline::ExclusivePublishIntent;
using core::pipeline::ExclusivePublishPhase;
using core::pipeline::ExclusivePublishState;

namespace interrupted_runs_told {
namespace {

constexpr std::uint64_t kExpected = 10;
constexpr const char* kTokens[] = {"6c2e3041-5d7f-4e80-8b9c-1d2e3f405162", "7d3f4152-6e80-4f91-9cad-2e3f40516273"};
constexpr const char* kFiles[] = {"Shoot/A001/C0001.MP4", "Shoot/A001/C0002.MP4"};
constexpr const char* kArchiveInterrupted = "上次运行中断，归档结果未确认";

enum class Road { CardCopy, FileCopy, LocalArchive };

struct RoadCase {
    Road road;
    const char* name;
    std::string_view said;   // the text the run's end held before a start told of its files
};

// A run of `GetParam().road` the program was killed under, its destination (the archive's target)
// at `destination`, each of its starts run as the program runs one.
class InterruptedRunsTold : public ::testing::TestWithParam<RoadCase> {
protected:
    // The run, interrupted, with `said` as its end's text. Its files are left below `written`, the
    // destination as the test writes it (a share's backing folder for one on a share).
    void make_run(const fs::path& destination, const fs::path& written)
    {
        const auto said = std::string(GetParam().said);
        switch (GetParam().road) {
        case Road::CardCopy: {
            id_ = "5f0c2a9e-3b1d-4c8e-9a7f-2d6b1e4c8a01";
            auto connection = db_.lock();
            ASSERT_OK(connection);
            ASSERT_OK((*connection)->execute(
                "INSERT INTO copy_sessions (id, project_id, card_id, card_label, camera_slot, started_at, verify_mode, "
                "destinations, status, message) VALUES (?1, 'p1', 'c', 'CARD', 'A', '2026-03-01T10:00:00+08:00', 'full', "
                "json_array(?2), 'interrupted', ?3)",
                id_, destination.string(), said.empty() ? std::optional<std::string>() : std::optional<std::string>(said)));
            root_ = written;
            break;
        }
        case Road::FileCopy: {
            fs::create_directories(base_ / "src" / "Shoot");
            auto record = plan_record(base_ / "src" / "Shoot", {destination});
            record.snapshot.state = "copying";
            for (auto& shown : record.snapshot.destinations)
                shown.state = "copying";
            if (!said.empty())
                record.snapshot.message = said;
            id_ = record.snapshot.id;
            auto connection = db_.lock();
            ASSERT_OK(connection);
            ASSERT_OK(store::transfer::create_transfer_tables(**connection));
            ASSERT_OK(store::transfer::save_record(**connection, record));
            root_ = written;
            break;
        }
        case Road::LocalArchive: {
            // The archive folder lies below the target, named after the project's folder.
            id_ = "4a0c1e2f-3b5d-4c6e-8f7a-9b0c1d2e3f40";
            const auto project = base_ / "projects" / "夜景";
            fs::create_directories(project);
            fs::create_directories(written);
            auto connection = db_.lock();
            ASSERT_OK(connection);
            ASSERT_OK((*connection)->execute(
                "INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, status, "
                "total_bytes, total_files, created_at) VALUES ('p1', '夜景', '2026-01-01', ?1, 'builtin-video', '视频', "
                "'video', 'active', 0, 0, '2026-01-01T09:00:00+08:00')",
                project.string()));
            ASSERT_OK((*connection)->execute(
                "INSERT INTO archive_attempts (id, project_id, snapshot_json, created_at, state) VALUES "
                "(?1, 'p1', json_object('id', ?1, 'projectId', 'p1', 'targetDir', ?2, 'state', 'interrupted', 'message', ?3), "
                "'2026-03-01T10:00:00+08:00', 'interrupted')",
                id_, destination.string(), said.empty() ? std::string(kArchiveInterrupted) : said));
            archives_marked_ = {id_};
            root_ = written / "夜景";
            break;
        }
        }
    }

    // The file `n` of the run, cut short under its final name, with the record and mark that prove
    // it the run's own.
    void leave_file(int n)
    {
        const auto scope = root_ / ".kelvarin/copy-partials" / id_;
        write_file_creating_folders(scope / ".owner", "kelvarin-copy-partials-v1\nscope=" + id_ + "\npid=2147483646\n");
        write_file(scope / (std::string("exclusive-") + kTokens[n] + ".json"),
                   ExclusivePublishIntent{1, kTokens[n], kFiles[n], kExpected}.to_json());
        const auto file = root_ / kFiles[n];
        write_file_creating_folders(file, std::string(4, 'x'));
        const auto mark = ExclusivePublishState{1, kTokens[n], kExpected, ExclusivePublishPhase::Writing}.to_json();
        ASSERT_EQ(::setxattr(file.c_str(), "user.com.kelvarin.copy-state", mark.data(), mark.size(), 0), 0);
    }

    // One start's look, as the program's start runs it: a new transfer service (which marks the
    // transfers it finds running interrupted), the archives this start marked, then the event.
    // Answers the run's text as the catalogue held it when the event was sent.
    std::vector<std::string> start()
    {
        auto service = transfer_service();
        std::vector<std::string> told_when_sent;
        if (!service)
            return told_when_sent;
        commands::tell_files_left_by_interrupted_runs(
            db_, *service, std::exchange(archives_marked_, {}),
            [&](std::string_view event, const core::OrderedJson& payload) {
                EXPECT_EQ(event, commands::kInterruptedRunsToldEvent);
                EXPECT_TRUE(payload.is_null());
                told_when_sent.push_back(message());
            });
        return told_when_sent;
    }

    std::optional<tasks::transfer::TransferService> transfer_service()
    {
        auto made = tasks::transfer::TransferService::setup(db_, sink_, test_transfer_environment());
        EXPECT_OK(made);
        if (made.is_error())
            return std::nullopt;
        return made.release_value();
    }

    // The run's stored text ("" for none).
    std::string message()
    {
        auto connection = db_.lock();
        EXPECT_OK(connection);
        if (connection.is_error())
            return {};
        if (GetParam().road == Road::FileCopy) {
            auto record = store::transfer::load_record(**connection, id_);
            EXPECT_OK(record);
            return record.is_error() || !*record ? std::string() : (*record)->snapshot.message.value_or("");
        }
        auto row = (*connection)->prepare(GetParam().road == Road::CardCopy
                                              ? "SELECT ifnull(message, '') FROM copy_sessions WHERE id = ?1"
                                              : "SELECT json_extract(snapshot_json, '$.message') FROM archive_attempts WHERE id = ?1");
        EXPECT_OK(row);
        EXPECT_OK(row->bind_all(id_));
        auto found = row->step();
        EXPECT_OK(found);
        return *found ? row->text(0).value() : std::string();
    }

    // What the run's end says before any file is told: the archive's own end always says first that
    // its result is not confirmed.
    std::string said() const
    {
        if (!GetParam().said.empty())
            return std::string(GetParam().said);
        return GetParam().road == Road::LocalArchive ? kArchiveInterrupted : "";
    }

    // `said` followed by the sentence of each file of `files`, as the destination `shown` names it.
    std::string told(const fs::path& shown, const std::vector<int>& files) const
    {
        std::string text = said();
        const auto folder = GetParam().road == Road::LocalArchive ? shown / "夜景" : shown;
        for (int n : files)
            text += (text.empty() ? "" : "；") + core::pipeline::half_written_file_text(folder / kFiles[n]);
        return text;
    }

    TempDir dir_;
    fs::path base_ = fs::canonical(dir_.path());
    store::Db db_ = open_test_catalogue(base_ / "data");
    std::shared_ptr<RecordingTransferSink> sink_ = std::make_shared<RecordingTransferSink>();
    std::string id_;
    fs::path root_;
    std::vector<std::string> archives_marked_;
};

TEST_P(InterruptedRunsTold, EachStartTellsWhatIsLeftThenAndForgetsWhatIsGone)
{
    const auto destination = base_ / "dest";
    fs::create_directories(destination);
    ASSERT_NO_FATAL_FAILURE(make_run(destination, destination));
    ASSERT_NO_FATAL_FAILURE(leave_file(0));
    ASSERT_NO_FATAL_FAILURE(leave_file(1));

    // Each start, after the user removed some of the files: what the text says, and says when the
    // page is told.
    struct Step {
        const char* what;
        std::vector<int> removed_before;
        std::vector<int> told;
    };
    const Step steps[] = {
        {"both files left", {}, {0, 1}},
        {"one removed since", {0}, {1}},
        {"the other removed since", {1}, {}},
        {"nothing left, a start again", {}, {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        for (int n : step.removed_before)
            ASSERT_TRUE(fs::remove(root_ / kFiles[n]));
        const auto expected = told(destination, step.told);
        const auto sent = start();
        EXPECT_EQ(message(), expected);
        // Sent once, with the text already stored.
        EXPECT_EQ(sent, std::vector<std::string>{expected});
    }
}

// An end that already names what is left, as an earlier build stored it (it kept no record of its
// sentences apart), or as a start stopped between storing the text and recording it left it, is not
// told the same files twice.
TEST_P(InterruptedRunsTold, AnEndThatAlreadyNamesWhatIsLeftIsNotToldItTwice)
{
    const auto destination = base_ / "dest";
    fs::create_directories(destination);
    ASSERT_NO_FATAL_FAILURE(make_run(destination, destination));
    ASSERT_NO_FATAL_FAILURE(leave_file(0));
    start();
    const auto once = told(destination, {0});
    ASSERT_EQ(message(), once);
    {
        auto connection = db_.lock();
        ASSERT_OK(connection);
        ASSERT_OK((*connection)->execute("DELETE FROM interrupted_run_told"));
    }
    EXPECT_EQ(start(), std::vector<std::string>{once});
    EXPECT_EQ(message(), once);
}

// While a destination does not answer, what it holds is not known: the text stays as it was, and
// the next start at which it answers tells what is left then.
TEST_P(InterruptedRunsTold, ADestinationThatDoesNotAnswerKeepsTheTextAsItWas)
{
    StallingShare share(base_, "never");
    if (!share.mount.ready())
        GTEST_SKIP() << share.mount.why_not();
    const auto destination = share.mount.path() / "dest";
    fs::create_directories(share.backing / "dest");
    ASSERT_NO_FATAL_FAILURE(make_run(destination, share.backing / "dest"));
    ASSERT_NO_FATAL_FAILURE(leave_file(0));
    start();
    const auto first = told(destination, {0});
    ASSERT_EQ(message(), first);

    ASSERT_TRUE(fs::remove(root_ / kFiles[0]));
    share.mount.stop();
    // The look waits out its deadline at the stopped share.
    EXPECT_EQ(start(), std::vector<std::string>{first});
    EXPECT_EQ(message(), first);

    // Once the call stuck there has returned, the share is asked again.
    share.mount.resume();
    ASSERT_TRUE(eventually([] { return core::stuck_storage().empty(); }))
        << ::testing::PrintToString(core::stuck_storage());
    EXPECT_EQ(start(), std::vector<std::string>{said()});
    EXPECT_EQ(message(), said());
}

INSTANTIATE_TEST_SUITE_P(Roads, InterruptedRunsTold,
                         ::testing::Values(RoadCase{Road::CardCopy, "CardCopy", ""},
                                           RoadCase{Road::CardCopy, "CardCopyWithAnotherRoadsText", "目标盘空间不足"},
                                           RoadCase{Road::FileCopy, "FileCopy", ""},
                                           RoadCase{Road::FileCopy, "FileCopyWithAnotherRoadsText", "目标盘空间不足"},
                                           RoadCase{Road::LocalArchive, "LocalArchive", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace interrupted_runs_told

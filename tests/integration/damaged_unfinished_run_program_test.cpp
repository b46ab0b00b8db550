// The real program killed in the middle of a local archive, then its attempt's stored snapshot
// replaced by the same bytes as a blob while the program is stopped, as a damaged disk or another
// tool leaves it. Every start since prints its launch address; the attempt is listed as unreadable
// and left exactly as stored; another project's archive runs to its end.

#include "store/catalogue/sqlite.hpp"
#include "support/archive_program.hpp"
#include "store/store_test_support.hpp"

#include <csignal>

using namespace kelvarin;
using namespace kelvarin::testing;
using kelvarin::core::Json;
namespace fs = std::filesystem;

namespace {

class DamagedUnfinishedRunProgram : public ArchiveProgram {
protected:
    fs::path catalogue() const { return program_->data_directory() / "kelvarin.db"; }

    // The attempt's row as stored, its snapshot's type and bytes included.
    std::string stored_attempt(const std::string& id)
    {
        auto connection = store::Connection::open(catalogue(), store::OpenMode::ReadOnly);
        EXPECT_OK(connection);
        if (connection.is_error())
            return {};
        return scalar(*connection, "SELECT state || '|' || typeof(snapshot_json) || '|' || hex(snapshot_json) "
                                   "FROM archive_attempts WHERE id = '" + id + "'");
    }

    // A project holding `file`, archived to the second disk; answers the attempt's id.
    std::string start_archive_of(std::string_view name, const std::string& file)
    {
        auto created = create_photo_project(*page_, name, work_);
        EXPECT_EQ(created.status, 200) << created.body;
        write_file_creating_folders(fs::path(created.body.value("rootPath", "")) / "01_素材" / file, file);
        auto started = page_->invoke(
            "start_archive", {{"req", {{"projectId", created.body.value("id", "")}, {"targetDir", archive_disk_.string()}}}});
        EXPECT_EQ(started.status, 200) << started.body;
        return started.body.is_string() ? started.body.get<std::string>() : std::string();
    }
};

TEST_F(DamagedUnfinishedRunProgram, ALocalArchiveKilledMidCopyWhoseSnapshotIsABlobCostsOnlyItself)
{
    ASSERT_NO_FATAL_FAILURE(launch({"KELVARIN_TEST_POINT=batch-published:1"}));
    const auto killed = start_archive_of("夜景", "clip.mov");
    ASSERT_FALSE(killed.empty());
    ASSERT_TRUE(program_->wait_for_test_point("batch-published 1")) << program_->errors();
    program_->stop(SIGKILL);
    {
        auto connection = store::Connection::open(catalogue(), store::OpenMode::ReadWrite);
        ASSERT_OK(connection);
        ASSERT_OK(connection->execute(
            "UPDATE archive_attempts SET snapshot_json = CAST(snapshot_json AS BLOB) WHERE id = ?1", killed));
    }
    const auto stored = stored_attempt(killed);
    ASSERT_TRUE(stored.starts_with("copying|blob|")) << stored;

    // Twice: a start after one that met the damaged row starts as well.
    for (int start = 0; start < 2; ++start) {
        ASSERT_NO_FATAL_FAILURE(launch());
        EXPECT_EQ(program_->errors().find("Failed to setup app"), std::string::npos) << program_->errors();
        const auto listed = attempt(killed);
        EXPECT_EQ(listed.value("state", ""), "unreadable") << listed;
        EXPECT_EQ(stored_attempt(killed), stored) << "the damaged attempt was rewritten";

        const auto other = start_archive_of(start == 0 ? "晨景" : "午景", "other.mov");
        ASSERT_FALSE(other.empty());
        const auto ended = wait_for(other, [](const Json& s) {
            return s.value("state", "") == "done" || s.value("state", "") == "failed";
        });
        EXPECT_EQ(ended.value("state", ""), "done") << "another project's archive: " << ended;
        page_->post("/ipc/confirm_close");
        EXPECT_EQ(program_->wait(), 0) << program_->errors();
    }
}

}  // namespace

/*
 * Turns a request body into a queued card copy for test builds. The job gets fixed project and
 * card details plus a listing of the folder, its session row is inserted, a copy lease is taken,
 * and job and lease go together to the task manager. An error at one step returns at once, so the
 * later steps do not run.
 */
#ifdef KELVARIN_TEST_HOOKS

#include "commands/task/task_test_seam.hpp"

#include "core/encoding/time_text.hpp"
#include "core/encoding/uuid.hpp"
#include "shell/application.hpp"
#include "shell/test_seams.hpp"

#include <algorithm>
#include <filesystem>

namespace kelvarin::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSeamProject = "seam-project";

Result<tasks::CopyJob> job_from(const core::Json& body)
{
    tasks::CopyJob job;
    job.id = core::Uuid::random_v4().hyphenated();
    job.project_id = std::string(kSeamProject);
    job.project_name = "测试项目";
    job.card_id = "0123456789abcdef";
    job.mount_point = body.value("card", "");
    // For "/media/A001" the label is "A001"; a trailing slash would leave it empty.
    job.card_label = fs::path(job.mount_point).filename().string();
    job.camera_slot = "A";
    job.roll_name = "R01";
    job.lang = "zh-CN";
    job.route_dirs = {"CARD"};
    job.reports_dir = "REPORTS";
    job.auto_eject = body.value("autoEject", false);
    job.verify_mode = core::verify::parse_verify_mode(body.value("verify", "quick"));
    for (const auto& dest : body.value("destinations", core::Json::array()))
        job.destinations.push_back({dest.value("path", ""), dest.value("label", "")});
    std::error_code ec;
    std::vector<core::pipeline::PlannedFile> files;
    // A folder that cannot be opened, or a failed increment, sets `ec` and ends the loop; the
    // check below turns that into an error, so a partial listing is not queued.
    for (fs::recursive_directory_iterator it(job.mount_point, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file())
            continue;
        auto rel = fs::relative(it->path(), job.mount_point).generic_string();
        // With card "/media/A001", the file "/media/A001/DCIM/1.mov" gives "DCIM/1.mov" and
        // "CARD/DCIM/1.mov".
        files.push_back({rel, "CARD/" + rel, std::nullopt, static_cast<std::uint64_t>(it->file_size())});
    }
    if (ec)
        return AppError::io(ec.value());
    // Directory iteration order is unspecified; sorting makes the job's file order repeatable.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.source < b.source; });
    for (const auto& file : files)
        job.files.push_back(file);
    return job;
}

}  // namespace

void install_card_copy_test_endpoint(shell::Application& app, std::shared_ptr<tasks::TaskManager> manager,
                                     const store::Db& db, const tasks::ProjectOperationGate& gate)
{
    // Must come first: the next statement looks the endpoints up in managed state.
    app.managed().manage(std::make_shared<shell::TestEndpoints>());
    app.state<shell::TestEndpoints>()->add(
        "card-copy", [manager, db, gate](const core::Json& body) -> Result<core::OrderedJson> {
            auto job = TRY(job_from(body));
            {
                // The inner block releases the connection before the gate and the manager are
                // called, so the catalogue is not held through them.
                auto connection = TRY(db.lock());
                TRY(connection->execute(
                    "INSERT INTO copy_sessions (id,project_id,card_id,card_label,camera_slot,roll_name,started_at,"
                    "verify_mode,status) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,'queued')",
                    job.id, job.project_id, job.card_id, job.card_label, job.camera_slot, job.roll_name,
                    core::now_rfc3339_utc(), core::verify::verify_mode_text(job.verify_mode)));
            }
            auto lease = TRY(gate.try_copy(job.project_id));
            auto id = TRY(manager->submit_reserved(std::move(job), std::move(lease)));
            return core::OrderedJson{{"id", id}};
        });
}

}  // namespace kelvarin::commands

#endif

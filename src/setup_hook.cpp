#include "setup_hook.hpp"

#include "commands/app/interrupted_runs_told.hpp"
#include "commands/archive/archive.hpp"
#include "commands/card/card.hpp"
#include "commands/network_archive/network_archive.hpp"
#include "commands/notification/notification_clicks.hpp"
#include "commands/notification/notification_dispatcher_start.hpp"
#include "commands/task/task.hpp"
#include "commands/task/task_test_seam.hpp"
#include "commands/transfer/transfer_setup.hpp"
#include "commands/updater/updater.hpp"
#include "core/fs/atomic_replace.hpp"
#include "core/log.hpp"
#include "core/test_point.hpp"
#include "earlier_build_guard.hpp"
#include "shell/application.hpp"
#include "store/catalogue/archive_snapshot_repair.hpp"
#include "store/catalogue/db.hpp"
#include "store/legacy/catalogue_startup.hpp"
#include "store/legacy/earlier_identifier.hpp"
#include "store/legacy/migration_warning.hpp"
#include "store/presets/presets.hpp"
#include "tasks/card_copy/copy_preflight_gate.hpp"
#include "tasks/card_copy/copy_scan_cache.hpp"
#include "tasks/card_copy/job_test_seams.hpp"
#include "tasks/destination_disk.hpp"
#include "tasks/detail_reads.hpp"
#include "tasks/network_archive/network_run.hpp"
#include "tasks/operation_gate.hpp"
#include "tasks/runner.hpp"
#include "tasks/storage_watch/given_up_staging_sweep.hpp"
#include "tasks/transfer/transfer_service.hpp"
#include "tasks/detached_thread.hpp"
#include "tasks/update_gate.hpp"

#include <filesystem>
#include <memory>

namespace kelvarin {

namespace {

// What writes interrupted by a kill left beside presets.json, settings.json and the other state
// files. Nothing of this process writes there yet; a sweep that fails only leaves them.
void sweep_stale_temporaries(const std::filesystem::path& directory)
{
    auto swept = core::remove_stale_replace_temporaries(directory);
    if (swept.is_error())
        core::log_target("kelvarin_lib")->warn("stale temporary files could not be removed: {}", swept.error().message());
    else if (*swept > 0)
        core::log_target("kelvarin_lib")->info("removed {} stale temporary files", *swept);
}

// What runs stopped by a crash or a power cut left under final names is told in their stored ends
// on a thread of its own: each destination is looked at within the storage deadline, and one that
// does not answer never holds the start up.
void tell_files_left_by_interrupted_runs(shell::Application& app, store::Db db,
                                        std::shared_ptr<tasks::transfer::TransferService> transfers,
                                        std::vector<std::string> archives)
{
    auto started = tasks::start_detached_thread("kelvarin-left", [send = app.unjoined_sender(), db = std::move(db),
                                                                  transfers = std::move(transfers),
                                                                  archives = std::move(archives)] {
        commands::tell_files_left_by_interrupted_runs(db, *transfers, archives, send);
#ifdef KELVARIN_TEST_HOOKS
        core::announce_test_point("interrupted-runs-told");
#endif
    });
    if (started.is_error())
        core::log_target("kelvarin_lib")->warn("中断的任务留下的文件没有查看：{}", started.error().message());
}

}  // namespace

Result<SetupOutcome> run_setup_hook(shell::Application& app)
{
    // Before anything is created or opened: beside a running earlier build the two catalogues
    // would drift apart.
    if (guard_against_earlier_build(app) == EarlierBuildGuard::Refused)
        return SetupOutcome::Refused;

    // Creates the data directory (every missing parent; permissions from the process umask),
    // takes the earlier identifier's data over once and opens the catalogue. The catalogue lives
    // in the data directory unless the earlier identifier's catalogue is still used in its place;
    // the presets live there too unless the earlier ones still wait to be brought over.
    const bool current_identifier = app.config().identifier == store::legacy::kCurrentIdentifier;
    auto opened = TRY(store::legacy::open_catalogue_with_migration(app.data_directory(), current_identifier));
    auto connection = std::move(opened.connection);
    const auto& catalogue_directory = opened.directory;
    sweep_stale_temporaries(app.data_directory());
    if (catalogue_directory != app.data_directory())
        sweep_stale_temporaries(catalogue_directory);
    auto presets = TRY(store::PresetStore::load(opened.presets_directory, opened.presets_read_only
                                                                              ? store::PresetStore::WriteBack::Never
                                                                              : store::PresetStore::WriteBack::WhenChanged));
    // Before anything can read the archive list: archives that were running when the program
    // stopped must not show as still running.
    auto interrupted_archives = TRY(store::repair_interrupted_archive_snapshots(connection));

    // Managed state, in the order the services that come later expect to find it.
    app.managed().manage(std::make_shared<store::legacy::MigrationWarning>(std::move(opened.migration_warning)));
    app.managed().manage(std::shared_ptr<store::PresetStore>(std::move(presets)));
    auto db = std::make_shared<store::Db>(std::move(connection));
    app.managed().manage(db);
    // Before any command or run asks whether a destination's disk is there. Without them a disk
    // mounted outside the media roots is asked as in earlier builds, which kept none.
    if (auto kept = tasks::keep_remembered_destination_disks(*db); kept.is_error())
        core::log_target("kelvarin_lib")->warn("读取目的地所在磁盘的挂载位置失败：{}", kept.error().message());
    auto operation_gate = std::make_shared<tasks::ProjectOperationGate>();
    app.managed().manage(operation_gate);
    app.managed().manage(std::make_shared<tasks::ProjectDetailReads>());
    auto update_gate = std::make_shared<tasks::UpdateInstallGate>();
    app.managed().manage(update_gate);
    app.managed().manage(std::make_shared<tasks::CopyScanCache>());
    app.managed().manage(std::make_shared<tasks::CopyPreflightGate>());
    // Loads every transfer task; unfinished ones become interrupted before any command sees them.
    auto transfers = TRY(commands::setup_transfer_service(app, *db));
    app.managed().manage(transfers);
    app.managed().manage(std::make_shared<commands::PendingUpdate>());
    tasks::RunnerServices runner_services;
    runner_services.db = *db;
    auto runner = tasks::card_copy_runner(std::move(runner_services));
#ifdef KELVARIN_TEST_HOOKS
    runner = tasks::with_job_test_seams(std::move(runner));
#endif
    auto task_manager = TRY(commands::setup_task_manager(app, *db, *operation_gate, std::move(runner)));
    app.managed().manage(task_manager);
#ifdef KELVARIN_TEST_HOOKS
    commands::install_card_copy_test_endpoint(app, task_manager, *db, *operation_gate);
#endif

    // Clicks on notifications are recorded from here on; the durable inbox lies in the data
    // directory.
    commands::install_notification_clicks(app);
    // After the task manager: rows its finished tasks left behind are delivered from here on.
    commands::start_notification_dispatcher(app, *db);
    commands::setup_archive_manager(app, *db, *operation_gate);
    app.managed().manage(
        commands::setup_network_archive_manager(app, *db, *operation_gate, *update_gate, tasks::network_archive::run_prepared));

    // Further steps (the services with their own threads) follow here in their order; each
    // returns its error to stop start-up or logs it and goes on.

    // What runs given up before this start left in their destinations, removed on a thread of its
    // own: a destination that does not answer never holds the start up.
    tasks::sweep_given_up_staging_at_start(*db);
    tell_files_left_by_interrupted_runs(app, *db, transfers, std::move(interrupted_archives));

    // After every managed state the watcher invalidates is registered; cards mounted before
    // launch are announced by its first pass.
    TRY(commands::spawn_device_watcher(app));
    core::log_target("kelvarin_lib")->info("data directory ready at {}", app.data_directory().string());
    return SetupOutcome::Ready;
}

}  // namespace kelvarin

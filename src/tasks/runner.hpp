#pragma once
// The run of one card copy on the task worker: start checks, the sleep guard, the copy of every
// planned file to every destination at once, the verification pass, the MHL files and reports,
// a full sync of every destination, the eject when everything passed, and the session record.
// A run never fails as a whole: every failure becomes its terminal state, a message, failed-file
// entries and destination notes, which the task manager's end stores and announces.

#include "core/verify/destination_verification.hpp"
#include "platform/desktop/sleep_inhibitor.hpp"
#include "store/catalogue/db.hpp"
#include "tasks/card_copy/verification_pass.hpp"
#include "tasks/manager.hpp"

#include <filesystem>
#include <functional>
#include <optional>

namespace kelvarin::tasks {

// The check that the card and every destination not given up (by index) are still the storage seen
// at planning.
using StorageCheck = std::function<Result<void>(const CopyJob&, const core::OwnedProjectRoot*,
                                                const core::OwnedBackupTarget*, const std::vector<bool>& given_up)>;

// What the run reaches outside the job; the program's defaults, tests put seams in.
struct RunnerServices {
    std::optional<store::Db> db;
    std::function<Result<void>(const std::filesystem::path&)> eject;   // default: the system's eject
    VerifyPass verify = core::verify::verify_dest;
    // Tests swap a disk between phases through this; a real swap cannot be timed between them.
    StorageCheck revalidate_storage = &CopyJob::revalidate_storage;
    platform::SleepInhibitorSettings sleep;
};

JobEnd run_job(JobContext& context, const RunnerServices& services);

// The task manager's runner for card copies.
JobRunner card_copy_runner(RunnerServices services);

}  // namespace kelvarin::tasks

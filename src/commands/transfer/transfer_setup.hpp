#pragma once
// The start-up of the transfer service: its tables, the records of every earlier transfer task
// (unfinished ones marked interrupted), the sink that sends task snapshots to the page and the
// project functions a run uses. The caller registers the service as managed state.

#include "store/catalogue/db.hpp"
#include "tasks/transfer/transfer_service.hpp"

#include <memory>

namespace kelvarin::shell {
class Application;
}

namespace kelvarin::commands {

// Sends "transfer://state" and "transfer://progress" with the snapshot to every page; a failed
// send is dropped.
class TransferAppSink final : public tasks::transfer::TransferSink {
public:
    explicit TransferAppSink(shell::Application& app) : app_(app) {}
    void emit(std::string_view event, const tasks::transfer::TransferTaskSnapshot& snapshot) override;

private:
    shell::Application& app_;
};

// The project functions of the project commands, for a transfer run.
tasks::transfer::ProjectAccess transfer_project_access();

Result<std::shared_ptr<tasks::transfer::TransferService>> setup_transfer_service(shell::Application& app,
                                                                               const store::Db& db);

}  // namespace kelvarin::commands

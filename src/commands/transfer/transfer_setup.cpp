#include "commands/transfer/transfer_setup.hpp"

#include "commands/project/project_detail.hpp"
#include "shell/application.hpp"
#include "store/transfer/transfer_record_json.hpp"
#include "tasks/project/project_root_access.hpp"

namespace kelvarin::commands {

void TransferAppSink::emit(std::string_view event, const tasks::transfer::TransferTaskSnapshot& snapshot)
{
    app_.emit(event, store::transfer::snapshot_to_json(snapshot));
}

tasks::transfer::ProjectAccess transfer_project_access()
{
    return {[](store::Connection& connection, std::string_view project_id) {
                return tasks::load_project_root_for_inspection(connection, project_id);
            },
            [](const store::Db& db, std::string_view project_id) -> Result<void> {
                TRY(read_project_detail(db, project_id));
                return {};
            }};
}

Result<std::shared_ptr<tasks::transfer::TransferService>> setup_transfer_service(shell::Application& app,
                                                                               const store::Db& db)
{
    tasks::transfer::TransferEnvironment environment;
    environment.projects = transfer_project_access();
    auto service = TRY(tasks::transfer::TransferService::setup(db, std::make_shared<TransferAppSink>(app),
                                                               std::move(environment)));
    return std::make_shared<tasks::transfer::TransferService>(std::move(service));
}

}  // namespace kelvarin::commands

#include "commands/transfer/transfer_folder_looks.hpp"

#include "core/deadline_call.hpp"

#include <memory>

namespace kelvarin::commands {

namespace {

// As the refusals name the folders of a transfer.
constexpr std::string_view kSourceLabel = "传输来源";
constexpr std::string_view kDestinationLabel = "传输目的地";

}  // namespace

Result<void> look_at_request_folders(const core::transfer::TransferRequest& request)
{
    // An empty path is the plan's own refusal to make ("请选择来源"), not a folder to look at.
    for (const auto& source : request.sources)
        if (!source.empty())
            TRY(core::ensure_storage_answers(kSourceLabel, source));
    for (const auto& destination : request.destinations)
        if (!destination.empty())
            TRY(core::ensure_storage_answers(kDestinationLabel, destination));
    return {};
}

Result<core::transfer::TransferPlan> plan_with_deadline(core::transfer::TransferRequest request,
                                                        std::optional<core::assets::AssetRoutes> routes,
                                                        core::transfer::VolumeLookups volumes)
{
    // Keyed by the first folder the walk reads; a plan naming none reads nothing.
    std::string first;
    for (const auto& folder : request.sources)
        if (first.empty() && !folder.empty())
            first = folder;
    for (const auto& folder : request.destinations)
        if (first.empty() && !folder.empty())
            first = folder;
    if (first.empty())
        return core::transfer::plan(request, routes ? &*routes : nullptr, volumes);
    // The helper owns what it reads: a walk given up on goes on with its own copy.
    auto slot = std::make_shared<std::optional<Result<core::transfer::TransferPlan>>>();
    TRY(core::walk_with_deadline(kSourceLabel, first, core::kStorageDeadline,
                                 [slot, request = std::move(request), routes = std::move(routes),
                                  volumes = std::move(volumes)] {
                                     slot->emplace(core::transfer::plan(request, routes ? &*routes : nullptr, volumes));
                                 }));
    return std::move(**slot);
}

}  // namespace kelvarin::commands

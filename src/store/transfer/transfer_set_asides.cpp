/*
 * Reads the task's noted set-asides once and rewrites destination messages in the caller's
 * snapshot only; storing the changed snapshot is left to the caller.
 */
#include "store/transfer/transfer_set_asides.hpp"

#include "store/disproved_copies/run_set_asides.hpp"

namespace kelvarin::store::transfer {

Result<void> name_noted_set_asides(Connection& connection, TransferTaskSnapshot& snapshot, const TransferPlan& plan)
{
    const auto set_asides = TRY(set_asides_noted_by(connection, snapshot.id));
    auto& destinations = snapshot.destinations;
    // Destination and root pair by index, and the shorter list ends the loop: with three
    // destinations and two roots, the third message stays unchanged.
    for (std::size_t root = 0; root < destinations.size() && root < plan.roots.size(); ++root) {
        const std::string_view path = plan.roots[root].path;
        destinations[root].message =
            naming_set_asides(destinations[root].message, set_asides, core::disproved::SourceWords::Folder, path);
    }
    return {};
}

}  // namespace kelvarin::store::transfer

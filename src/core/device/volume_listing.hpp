#pragma once
// The removable-volume list a page asks for. Each candidate is probed under the page's limit; a
// card whose probe has not answered by then is listed as not answering instead of holding the
// page, and the probe's late result is kept by mount so that the next listing shows it.

#include "core/device/watcher.hpp"
#include "models/volume.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelvarin::core::device {

class VolumeListing {
public:
    using Probe = std::function<ProbeOutcome(const std::filesystem::path&)>;

    VolumeListing(Probe probe, std::chrono::milliseconds limit);

    // The volumes among `mounts` in their order: each probed one that is a card, and each one whose
    // probe did not answer within the limit (or is still stuck from an earlier call) marked so.
    std::vector<models::VolumeInfo> list(const std::vector<std::filesystem::path>& mounts);

private:
    struct LateResults;

    // The probe's outcome, or nothing when it did not answer within the limit.
    std::optional<ProbeOutcome> probe_within_limit(const std::filesystem::path& mount);

    Probe probe_;
    std::chrono::milliseconds limit_;
    // Shared with probe threads that outlive the listing which started them.
    std::shared_ptr<LateResults> late_;
};

}  // namespace kelvarin::core::device

#include "core/device/volume_listing.hpp"

#include "core/deadline_call.hpp"
#include "core/encoding/utf8_text.hpp"

#include <map>
#include <mutex>
#include <optional>

namespace kelvarin::core::device {

namespace fs = std::filesystem;

struct VolumeListing::LateResults {
    std::mutex mutex;
    std::map<std::string, ProbeOutcome> by_mount;
};

namespace {

// What a probe thread hands back: its outcome while the listing still waits for it, or a note
// that the listing has gone on without it (the outcome then goes to the late results).
struct ProbeSlot {
    std::mutex mutex;
    std::optional<ProbeOutcome> outcome;
    bool listing_gone = false;
};

// All a listing can say of a card it could not read: where it is mounted and what it is called.
models::VolumeInfo not_answering_volume(const fs::path& mount)
{
    models::VolumeInfo volume;
    volume.mount_point = to_text_lossy(mount.native());
    auto name = mount.filename().native();
    volume.label = (name.empty() || name == "." || name == "..") ? "" : to_text_lossy(name);
    volume.not_answering = true;
    return volume;
}

}  // namespace

VolumeListing::VolumeListing(Probe probe, std::chrono::milliseconds limit)
    : probe_(std::move(probe)), limit_(limit), late_(std::make_shared<LateResults>())
{
}

std::optional<ProbeOutcome> VolumeListing::probe_within_limit(const fs::path& mount)
{
    auto slot = std::make_shared<ProbeSlot>();
    run_with_deadline(mount.string(), limit_, [slot, mount, probe = probe_, late = late_] {
        auto outcome = probe(mount);
        std::lock_guard lock(slot->mutex);
        if (!slot->listing_gone) {
            slot->outcome.emplace(std::move(outcome));
            return;
        }
        std::lock_guard late_lock(late->mutex);
        late->by_mount.insert_or_assign(mount.string(), std::move(outcome));
    });
    std::lock_guard lock(slot->mutex);
    slot->listing_gone = true;
    return std::move(slot->outcome);
}

std::vector<models::VolumeInfo> VolumeListing::list(const std::vector<fs::path>& mounts)
{
    std::map<std::string, ProbeOutcome> late;
    {
        std::lock_guard lock(late_->mutex);
        late.swap(late_->by_mount);
    }
    std::vector<models::VolumeInfo> volumes;
    for (const auto& mount : mounts) {
        // A result that came after the last listing is the freshest this card has given; a card
        // that is merely slow would otherwise read as not answering on every listing.
        std::optional<ProbeOutcome> outcome;
        if (auto found = late.find(mount.string()); found != late.end())
            outcome.emplace(std::move(found->second));
        else
            outcome = probe_within_limit(mount);
        if (!outcome) {
            volumes.push_back(not_answering_volume(mount));
            continue;
        }
        if (!outcome->is_error() && outcome->value().has_value())
            volumes.push_back(std::move(*outcome->value()));
    }
    return volumes;
}

}  // namespace kelvarin::core::device

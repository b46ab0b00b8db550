#pragma once
// The single place a card copy is planned: a normalized request and a card scan become the job
// the worker runs and the preview the user confirms. Planning writes nothing to the catalogue;
// its only effect on disk is the publish-capability probe of the storage preflight on volumes
// that cannot rename without replacing.

#include "core/encoding/json.hpp"
#include "core/media/card_summary.hpp"
#include "core/ownership/owner_claim_emptiness.hpp"
#include "result.hpp"
#include "store/card_sessions/card_sessions.hpp"
#include "store/catalogue/sqlite.hpp"
#include "store/presets/presets.hpp"
#include "tasks/card_copy/copy_job.hpp"
#include "tasks/card_copy/copy_request.hpp"
#include "tasks/card_copy/copy_scan_cache.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvarin::tasks {

struct RoutePreview {
    std::string media;            // "video", "photo", "audio" or "other"
    std::string dir;
    std::uint64_t clip_count = 0;
    std::uint64_t file_count = 0;
    std::uint64_t total_bytes = 0;
};

struct DestPreview {
    std::string path;
    std::string label;
    std::uint64_t free_bytes = 0;
    bool enough = true;           // also true when the volume reports no free space at all
};

struct CopyPreview {
    std::string mount_point;
    std::string card_label;
    models::CardHint card_hint = models::CardHint::Unknown;
    std::string card_id;
    std::uint64_t card_total_bytes = 0;
    std::uint64_t card_free_bytes = 0;
    std::vector<core::scanner::DateBucket> buckets;   // of the whole card
    std::uint64_t file_count = 0;
    std::uint64_t total_bytes = 0;
    std::uint64_t clip_count = 0;
    std::vector<RoutePreview> routes;
    std::string roll;
    std::vector<DestPreview> dests;
    std::uint64_t known_files = 0;
    std::optional<store::LastCopy> last_copy;
    std::vector<std::string> warnings;
    std::optional<std::string> scan_id;
    std::optional<std::string> scan_digest;
};

core::OrderedJson copy_preview_to_json(const CopyPreview& preview);

struct PlannedCopy {
    tasks::CopyJob job;
    CopyPreview preview;
};

// What a plan is made for. A preview reads the list of files only for its counts, its sizes and
// the ledger's look-up, which take it a bounded number of files at a time: its job's list is left
// empty, and a big card's list is never held whole. A flattening scope's names are checked against
// each other, so its list is still made whole before it is dropped: the preview refuses what the
// start refuses.
enum class PlanUse { Job, Preview };

// A scan held by this planning alone gives each clip's files back once they are listed. With
// `packing`, the scan's files are given back so too, each clip packed first (the caller keeps the
// scan packed; clips not given back are left for it to pack). `backup_leftovers`: what a stopped
// copy this one takes up left of its own in the backup folder, not counted as content there.
Result<PlannedCopy> build_with_storage_preflight(store::Connection& connection, store::PresetStore& presets,
                                                 const tasks::CopyRequest& request, tasks::CachedCopyScan scan,
                                                 PlanUse use = PlanUse::Job,
                                                 PackedCardScan::Builder* packing = nullptr,
                                                 const core::OwnLeftovers& backup_leftovers = {});

}  // namespace kelvarin::tasks

#pragma once
// The last few card scans made for planning, so the ingest page can plan again (other dates,
// other scope, another backup disk) without walking the card each time. A scan is identified by
// a random scan id and by a digest of its content; it is reused only for the same card, the same
// classification rules and no card change in between. The start of a copy never trusts this
// cache: it rescans and requires the digest the user saw.

#include "core/guarded.hpp"
#include "core/media/classify.hpp"
#include "core/media/scanner.hpp"
#include "models/card_hint.hpp"
#include "result.hpp"
#include "tasks/card_copy/copy_request.hpp"
#include "tasks/card_copy/packed_card_scan.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace kelvarin::tasks {

// What a scan depends on besides the card's content.
struct CopyScanKey {
    std::string mount_point;          // as the request gave it
    std::string card_fingerprint;
    core::MediaExtensionMap extensions;
    std::uint16_t boundary_minutes = 0;
    bool operator==(const CopyScanKey&) const = default;
};

struct CopyScanSnapshot {
    std::string scan_id;              // UUID v4, new for every scan
    std::string digest;               // `card_scan_digest` of the clips
    // Not const: a planning that holds the only reference, or packs the scan as it goes (see
    // PlanningScan), gives its clips' files back as it goes.
    std::shared_ptr<core::scanner::CardScan> scan;
    models::CardHint hint = models::CardHint::Unknown;
};

struct CachedCopyScan {
    CopyScanKey key;
    CopyScanSnapshot snapshot;
};

class CopyScanCache {
public:
    static constexpr std::string_view kManagedName = "CopyScanCache";
    static constexpr std::size_t kCapacity = 4;
    // Files of all kept scans together (a packed scan keeps under 60 bytes per file): four scans of
    // huge cards would otherwise hold hundreds of megabytes. The newest scan is always kept.
    static constexpr std::size_t kFileBudget = 250'000;

    // A hit, or the generation to hand back to `insert_if_unchanged` after scanning.
    using LookUp = std::variant<CopyScanSnapshot, std::uint64_t>;

    // The cached snapshot of `scan_id` when its key equals `key`, unpacked; else the current
    // generation.
    Result<LookUp> look_up(const std::optional<std::string>& scan_id, const CopyScanKey& key) const;
    // Stores the entry unless the mount of its card changed since `generation` was read (then
    // nothing is stored and the scan must not be used): "扫描期间检测到存储卡拔插，请重新扫描并确认".
    // Mounts elsewhere on the machine that came or went meanwhile do not count: the card never moved.
    // The entry replaces older scans of the same key (a rescan of that card supersedes them);
    // then the oldest go while more than kCapacity scans or kFileBudget files are kept.
    Result<void> insert_if_unchanged(CachedCopyScan entry, std::uint64_t generation);
    // The same with the scan packed already (`entry`'s own scan is not read).
    Result<void> insert_packed_if_unchanged(CachedCopyScan entry, PackedCardScan packed, std::uint64_t generation);
    // The same refusal for the card at `mount_point`, without storing anything.
    Result<void> check_unchanged(std::uint64_t generation, std::string_view mount_point) const;
    // Called by the device watcher with the mounts that came or went: the scans of a card at,
    // above or below one of them are dropped, and scans of those cards in progress are refused.
    void invalidate(const std::set<std::string>& changed_mounts);
    // Drops the scans of `key`: a copy of that card is starting, which scans the card anew and
    // holds its own list of the card's files, so the kept scan would only be held beside both
    // while the copy is planned and runs (for a card of hundreds of thousands of files,
    // megabytes); a plan asked later scans the card again.
    void forget(const CopyScanKey& key);

    std::uint64_t generation() const;
    std::size_t size() const;
    // Files of every kept scan.
    std::size_t file_count() const;

private:
    // A scan is kept packed and unpacked for each plan that asks for it: a few milliseconds per
    // plan against several times its memory for as long as it is kept.
    struct KeptScan {
        CopyScanKey key;
        std::string scan_id;
        std::string digest;
        models::CardHint hint = models::CardHint::Unknown;
        std::shared_ptr<const PackedCardScan> scan;   // shared: unpacked outside the lock
    };
    struct State {
        std::deque<KeptScan> entries;   // oldest first
        std::uint64_t generation = 0;
        // The generation at which each mount last came or went; one entry per mount path ever
        // seen, a handful on any machine.
        std::map<std::string, std::uint64_t, std::less<>> changed_at;
    };
    static bool changed_since(const State& state, std::uint64_t generation, std::string_view mount_point);
    mutable core::Guarded<State> state_;
};

// The key of a request's card and rules, with the compiled classifier. A card that is not there
// any more: "读不到这张卡了,是不是被拔掉或者弹出了?".
struct ScanKeyAndClassifier {
    CopyScanKey key;
    core::MediaClassifier classifier;
};
Result<ScanKeyAndClassifier> copy_scan_key_for_request(const CopyRequest& request);

// XXH64 over every file of every clip, sorted by path: path, primary path, clip kind, shoot day,
// size and modification time. Any change of a name, size, time, grouping, kind or day changes it.
std::string card_scan_digest(std::span<const core::scanner::Clip> clips);

// A new scan of the card for a copy's start, never cached. With `expected_digest` the card must
// still hold what the user previewed: "卡内文件在预检后发生了变化，请重新确认拷卡内容（会重新扫描）".
// The scans `cache` keeps of the card are dropped before it is walked (see `forget`).
Result<CachedCopyScan> prepare_fresh_scan(CopyScanCache& cache, const CopyRequest& request,
                                          const std::optional<std::string>& expected_digest);

// A scan for planning, and the generation a new one was made at.
struct PlanningScan {
    CachedCopyScan scan;
    std::optional<std::uint64_t> new_at;   // unset: the cache's own snapshot
    // A new scan is packed for the cache clip by clip while its plan lists it, each clip's files
    // given back once packed and listed: the scan, its plan's list and its packed copy are never
    // all held whole at once.
    std::optional<PackedCardScan::Builder> packing;
};

// Scans the card for planning: the snapshot of `scan_id` when the cache still holds it for this
// key, else a new scan, refused as `insert_if_unchanged` refuses it when a card came or went
// meanwhile. A new scan is kept by `keep_new_scan` once its plan is made (see `packing`).
Result<PlanningScan> cached_or_new_scan(CopyScanCache& cache, const CopyRequest& request,
                                        const std::optional<std::string>& scan_id);
// Keeps a new scan for the plans that follow, unless a card came or went since it was made: the
// cache was emptied then, and it stays so. Whatever its plan has not packed yet is packed now.
void keep_new_scan(CopyScanCache& cache, PlanningScan scan);

}  // namespace kelvarin::tasks

#include "tasks/card_copy/copy_scan_cache.hpp"

#include "core/device/storage_location.hpp"
#include "core/device/volume_queries.hpp"
#include "core/encoding/hashing.hpp"
#include "core/encoding/uuid.hpp"
#include "core/fs/path_components.hpp"
#include "core/media/bounded_card_scan.hpp"
#include "core/media/card_fingerprint.hpp"
#include "core/media/card_summary.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <system_error>
#include <vector>

namespace kelvarin::tasks {

namespace {

constexpr std::string_view kScanCardUnreadable = "读不到这张卡了,是不是被拔掉或者弹出了?";
constexpr std::string_view kCardChangedDuringScan = "扫描期间检测到存储卡拔插，请重新扫描并确认";
constexpr std::string_view kCardChangedSincePreview = "卡内文件在预检后发生了变化，请重新确认拷卡内容（会重新扫描）";

std::uint8_t kind_byte(const std::optional<models::MediaKind>& kind)
{
    if (!kind)
        return 0;
    switch (*kind) {
    case models::MediaKind::Video: return 1;
    case models::MediaKind::Photo: return 2;
    case models::MediaKind::Audio: return 3;
    }
    return 0;
}

Result<CachedCopyScan> scan_with_key(const CopyRequest& request, ScanKeyAndClassifier keyed)
{
    auto scan = TRY(core::scanner::scan_card_bounded(request.mount_point, request.shoot_day_boundary_minutes,
                                                     keyed.classifier));
    auto shared = std::make_shared<core::scanner::CardScan>(std::move(scan));
    CopyScanSnapshot snapshot;
    snapshot.digest = card_scan_digest(shared->clips);
    snapshot.scan_id = core::Uuid::random_v4().hyphenated();
    snapshot.hint = core::scanner::camera_hint(request.mount_point, shared->clips);
    snapshot.scan = std::move(shared);
    return CachedCopyScan{std::move(keyed.key), std::move(snapshot)};
}

}  // namespace

Result<CopyScanCache::LookUp> CopyScanCache::look_up(const std::optional<std::string>& scan_id,
                                                     const CopyScanKey& key) const
{
    std::optional<KeptScan> found;
    {
        auto state = TRY(state_.lock());
        if (scan_id) {
            for (const auto& entry : state->entries)
                if (entry.scan_id == *scan_id && entry.key == key) {
                    found = entry;
                    break;
                }
        }
        if (!found)
            return LookUp(state->generation);
    }
    CopyScanSnapshot snapshot;
    snapshot.scan_id = std::move(found->scan_id);
    snapshot.digest = std::move(found->digest);
    snapshot.hint = found->hint;
    snapshot.scan = std::make_shared<core::scanner::CardScan>(found->scan->unpack());
    return LookUp(std::move(snapshot));
}

Result<void> CopyScanCache::insert_if_unchanged(CachedCopyScan entry, std::uint64_t generation)
{
    // Packed before the lock is taken: planning on other cards does not wait for it.
    auto packed = entry.snapshot.scan ? PackedCardScan::pack(*entry.snapshot.scan) : PackedCardScan();
    return insert_packed_if_unchanged(std::move(entry), std::move(packed), generation);
}

Result<void> CopyScanCache::insert_packed_if_unchanged(CachedCopyScan entry, PackedCardScan packed,
                                                       std::uint64_t generation)
{
    KeptScan kept{std::move(entry.key), std::move(entry.snapshot.scan_id), std::move(entry.snapshot.digest),
                  entry.snapshot.hint, std::make_shared<const PackedCardScan>(std::move(packed))};
    auto state = TRY(state_.lock());
    if (changed_since(*state, generation, kept.key.mount_point))
        return AppError::other(std::string(kCardChangedDuringScan));
    std::erase_if(state->entries, [&](const KeptScan& old) { return old.key == kept.key; });
    state->entries.push_back(std::move(kept));
    std::size_t files = 0;
    for (const auto& old : state->entries)
        files += old.scan->file_count();
    while (state->entries.size() > kCapacity || (state->entries.size() > 1 && files > kFileBudget)) {
        files -= state->entries.front().scan->file_count();
        state->entries.pop_front();
    }
    return {};
}

Result<void> CopyScanCache::check_unchanged(std::uint64_t generation, std::string_view mount_point) const
{
    auto state = TRY(state_.lock());
    if (changed_since(*state, generation, mount_point))
        return AppError::other(std::string(kCardChangedDuringScan));
    return {};
}

bool CopyScanCache::changed_since(const State& state, std::uint64_t generation, std::string_view mount_point)
{
    // A mount above the card's (its folder's disk went) or below it (a folder of the card now
    // shows another file system) changes what a walk of the card saw, as the card's own does.
    return std::any_of(state.changed_at.begin(), state.changed_at.end(), [&](const auto& changed) {
        return changed.second > generation && core::paths_overlap(changed.first, mount_point);
    });
}

void CopyScanCache::invalidate(const std::set<std::string>& changed_mounts)
{
    auto state = state_.lock();
    if (state.is_error())
        return;   // a poisoned cache is left as it is; planning refuses to use it anyway
    auto& kept = **state;
    ++kept.generation;
    for (const auto& mount : changed_mounts)
        kept.changed_at[mount] = kept.generation;
    std::erase_if(kept.entries, [&](const KeptScan& scan) {
        return std::any_of(changed_mounts.begin(), changed_mounts.end(),
                           [&](const std::string& mount) { return core::paths_overlap(mount, scan.key.mount_point); });
    });
}

void CopyScanCache::forget(const CopyScanKey& key)
{
    auto state = state_.lock();
    if (state.is_error())
        return;   // a poisoned cache is left as it is; planning refuses to use it anyway
    std::erase_if((*state)->entries, [&](const KeptScan& kept) { return kept.key == key; });
}

std::uint64_t CopyScanCache::generation() const
{
    return state_.lock_ignoring_poison()->generation;
}

std::size_t CopyScanCache::size() const
{
    return state_.lock_ignoring_poison()->entries.size();
}

std::size_t CopyScanCache::file_count() const
{
    std::size_t files = 0;
    for (const auto& kept : state_.lock_ignoring_poison()->entries)
        files += kept.scan->file_count();
    return files;
}

Result<ScanKeyAndClassifier> copy_scan_key_for_request(const CopyRequest& request)
{
    const std::filesystem::path mount(request.mount_point);
    std::error_code ec;
    if (!std::filesystem::is_directory(mount, ec) || !core::device::mount_available_for_path(mount))
        return AppError::other(std::string(kScanCardUnreadable));
    auto classifier = TRY(request.media_extensions.compile());
    const std::string label = core::device::card_label(mount);
    const auto space = core::device::try_volume_space(mount);
    const std::uint64_t total = space.is_error() ? 0 : space->total_bytes;
    auto identity = TRY(core::device::persistent_volume_identity(mount, "源卡"));
    CopyScanKey key{request.mount_point, core::card_fingerprint(identity, label, total), request.media_extensions,
                    request.shoot_day_boundary_minutes};
    return ScanKeyAndClassifier{std::move(key), std::move(classifier)};
}

std::string card_scan_digest(std::span<const core::scanner::Clip> clips)
{
    // Two pointers: a big card holds hundreds of thousands of entries at once, beside its scan.
    struct Entry {
        const core::scanner::ScannedFile* file;
        const core::scanner::Clip* clip;
    };
    auto by_path = [](const Entry& a, const Entry& b) {
        return a.file->relative_path < b.file->relative_path;   // byte order: std::string compares unsigned chars
    };
    std::size_t count = 0;
    for (const auto& clip : clips)
        count += clip.files.size();
    std::vector<Entry> entries;
    entries.reserve(count);
    for (const auto& clip : clips) {
        const auto first = entries.begin() + static_cast<std::ptrdiff_t>(entries.size());
        for (const auto& file : clip.files)
            entries.push_back({&file, &clip});
        // A clip holds a few files: each is moved in behind its equals, with no sort buffer.
        for (auto next = first; next != entries.end(); ++next)
            std::rotate(std::upper_bound(first, next, *next, by_path), next, next + 1);
    }
    // A scan lists its clips by folder and stem, so with each clip's files in order the whole card
    // usually is too and the sort of every path is skipped. Equal paths (names that are not UTF-8)
    // keep their order either way: within a clip by the insertion, across clips by clip order.
    if (!std::is_sorted(entries.begin(), entries.end(), by_path))
        std::stable_sort(entries.begin(), entries.end(), by_path);

    // Each file's fields are laid out in one buffer and hashed at once: the digest is that of the
    // bytes, whatever the pieces they are fed in.
    core::Xxh64Stream hash;
    std::string record;
    auto add_byte = [&record](std::uint8_t byte) { record.push_back(static_cast<char>(byte)); };
    auto add_little_endian = [&record](std::uint64_t value, std::size_t bytes) {
        for (std::size_t i = 0; i < bytes; ++i)
            record.push_back(static_cast<char>(static_cast<std::uint8_t>(value >> (8 * i))));
    };
    // A card holds a few shoot days: each day's text is made once, not once per file.
    std::optional<std::chrono::year_month_day> last_date;
    std::string last_date_text;
    for (const auto& entry : entries) {
        record.clear();
        record.append(entry.file->relative_path);
        add_byte(0);
        const auto& clip = *entry.clip;
        if (clip.primary < clip.files.size())
            record.append(clip.files[clip.primary].relative_path);
        add_byte(0);
        add_byte(kind_byte(entry.clip->kind));
        if (entry.clip->shoot_date) {
            add_byte(1);
            if (last_date != entry.clip->shoot_date) {
                last_date = entry.clip->shoot_date;
                last_date_text = core::scanner::shoot_date_text(*last_date);
            }
            record.append(last_date_text);
        } else {
            add_byte(0);
        }
        add_little_endian(entry.file->size, sizeof(std::uint64_t));
        const auto& modified = entry.file->modified;
        if (modified && modified->seconds >= 0) {
            add_byte(1);
            add_little_endian(static_cast<std::uint64_t>(modified->seconds), sizeof(std::uint64_t));
            add_little_endian(modified->nanoseconds, sizeof(std::uint32_t));
        } else {
            add_byte(0);
        }
        hash.update(record);
    }
    return core::xxh64_hex(hash.digest());
}

Result<CachedCopyScan> prepare_fresh_scan(CopyScanCache& cache, const CopyRequest& request,
                                          const std::optional<std::string>& expected_digest)
{
    auto keyed = TRY(copy_scan_key_for_request(request));
    cache.forget(keyed.key);
    auto fresh = TRY(scan_with_key(request, std::move(keyed)));
    if (expected_digest && *expected_digest != fresh.snapshot.digest)
        return AppError::other(std::string(kCardChangedSincePreview));
    return fresh;
}

Result<PlanningScan> cached_or_new_scan(CopyScanCache& cache, const CopyRequest& request,
                                        const std::optional<std::string>& scan_id)
{
    auto keyed = TRY(copy_scan_key_for_request(request));
    auto found = TRY(cache.look_up(scan_id, keyed.key));
    if (auto* hit = std::get_if<CopyScanSnapshot>(&found))
        return PlanningScan{CachedCopyScan{std::move(keyed.key), std::move(*hit)}, std::nullopt, std::nullopt};
    // No lock is held while the card is walked: the card's mount coming or going meanwhile moves
    // the generation past this one, and the scan is then refused.
    const std::uint64_t generation = std::get<std::uint64_t>(found);
    auto fresh = TRY(scan_with_key(request, std::move(keyed)));
    TRY(cache.check_unchanged(generation, fresh.key.mount_point));
    PlanningScan planning{std::move(fresh), generation, std::nullopt};
    planning.packing.emplace(*planning.scan.snapshot.scan);
    return planning;
}

void keep_new_scan(CopyScanCache& cache, PlanningScan scan)
{
    if (!scan.new_at)
        return;
    const auto* whole = scan.scan.snapshot.scan.get();
    auto packed = !whole        ? PackedCardScan()
                  : scan.packing ? std::move(*scan.packing).finish(*whole)
                                 : PackedCardScan::pack(*whole);
    scan.packing.reset();
    scan.scan.snapshot.scan.reset();
    // Refused: the cache was emptied since, as it stays.
    (void)cache.insert_packed_if_unchanged(std::move(scan.scan), std::move(packed), *scan.new_at);
}

}  // namespace kelvarin::tasks

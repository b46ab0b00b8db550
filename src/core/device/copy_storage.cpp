/*
 * Refuses a copy whose source and destinations are not independent of each other, or whose
 * destinations offer no way to publish files safely. `CopyStorageGuard::prepare` resolves every
 * path to a storage location, runs the checks and keeps the locations as a record. Later calls
 * resolve the paths again, repeat the checks and compare the result with that record, so a disk
 * swapped in the meantime is noticed. The copy kind chooses the wording of the refusals, not the
 * rules.
 */
#include "core/device/copy_storage.hpp"

#include "core/fs/durability.hpp"
#include "core/fs/stable_directory_guard.hpp"
#include "platform/unique_fd.hpp"

#include <cerrno>
#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace kelvarin::core::device {

namespace fs = std::filesystem;

namespace {

// Whole components decide: /Volumes/Backup/Day1 and /Volumes/Backup/Day10 are not nested.
bool equal_or_nested(const fs::path& a, const fs::path& b)
{
    // Walks both paths in step; when one ends first, it contains the other, whichever way round
    // they were given. A trailing slash yields an empty last component, which ends the walk too,
    // so "/a/b/" still contains "/a/b/c".
    auto ia = a.begin();
    auto ib = b.begin();
    for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
        if (ia->empty() || ib->empty())
            break;
        if (*ia != *ib)
            return false;
    }
    return true;
}

// One refusal for each test in `check_pair`, in the order the tests run.
struct Texts {
    const char* nested;
    const char* same_volume;
    const char* same_disk;
};

// A copy's refusals name its source and destinations as the user chose them: a card and its
// destination disks, or a project and its archive folder.
struct Roles {
    const char* source_label;
    const char* destination_label;  // numbered after it when there may be more than one
    bool numbered;
    Texts source;
    const char* changed;
};
// Used between two destinations whatever the copy kind, which is why it stands outside `Roles`.
constexpr Texts kBackupTexts{"两份备份的路径不能相同或互相包含", "两份备份位于同一个存储卷，不能显示为双备份",
                             "两份备份位于同一块物理磁盘，不能显示为双备份"};
constexpr Roles kCardRoles{"源卡", "目的地", true,
                           Texts{"目标路径不能位于源卡内、包含源卡或与源卡相同", "源卡和目标盘位于同一个存储卷，不能当作独立副本",
                                 "源卡和目标盘位于同一块物理磁盘，不能当作独立副本"},
                           "源卡或目标盘在排队期间已被替换，请重新预检后再开始"};
constexpr Roles kArchiveRoles{"源项目", "归档目标", false,
                              Texts{"归档目标不能位于项目文件夹内、包含项目文件夹或与它相同",
                                    "归档目标和项目位于同一个存储卷，不能当作独立副本，请选择另一块磁盘",
                                    "归档目标和项目位于同一块物理磁盘，不能当作独立副本，请选择另一块磁盘"},
                              "项目或归档目标所在的磁盘已被替换，请重新选择归档目标后再开始"};

const Roles& roles_of(CopyKind kind) { return kind == CopyKind::ProjectArchive ? kArchiveRoles : kCardRoles; }

// The narrowest reason comes first: nested folders normally share a volume and a disk as well, and
// testing those earlier would hide the message about the paths.
Result<void> check_pair(const StorageLocation& a, const StorageLocation& b, const Texts& texts)
{
    if (equal_or_nested(a.path, b.path))
        return AppError::other(texts.nested);
    if (a.volume_identity == b.volume_identity)
        return AppError::other(texts.same_volume);
    if (a.shares_physical_device(b))
        return AppError::other(texts.same_disk);
    return {};
}

// Counts from 1 for the user: index 0 of a card copy is labelled "目的地 1". An archive has a single
// unnumbered label and ignores the index.
std::string destination_label(const Roles& roles, std::size_t index)
{
    return roles.numbered ? fmt::format("{} {}", roles.destination_label, index + 1) : roles.destination_label;
}

// Each destination's place among those the user chose (from 0), when only some of them are checked:
// the checks name a destination by the number the user knows it by.
using Positions = std::vector<std::size_t>;

// An empty list means nothing was left out, so the index stands for itself. With positions {0, 2},
// index 1 gives 2, which is shown as destination 3.
std::size_t position_of(const Positions& positions, std::size_t index)
{
    return index < positions.size() ? positions[index] : index;
}

Result<void> validate_publish_capabilities(const std::vector<StorageLocation>& destinations, const Roles& roles,
                                           const ReadOnlyDestinationRefusal& read_only, const Positions& positions);

// Every location is resolved before any check runs, and the first error ends the work. The source
// comes back through `resolved_source`, the destinations as the result, in the order given.
Result<std::vector<StorageLocation>> resolve_all(const fs::path& source, const std::vector<fs::path>& destinations,
                                                 const platform::DiskFacts& facts, CopyKind kind,
                                                 StorageLocation& resolved_source,
                                                 const ReadOnlyDestinationRefusal& read_only = {},
                                                 const Positions& positions = {})
{
    const Roles& roles = roles_of(kind);
    resolved_source = TRY(resolve_storage_location(source, roles.source_label, facts));
    std::vector<StorageLocation> resolved;
    for (std::size_t i = 0; i < destinations.size(); ++i)
        resolved.push_back(TRY(resolve_storage_location(
            destinations[i], destination_label(roles, position_of(positions, i)), facts)));
    TRY(validate_copy_locations(resolved_source, resolved, kind));
    TRY(validate_publish_capabilities(resolved, roles, read_only, positions));
    return resolved;
}

}  // namespace

// The source is tested against each destination first, then each pair of destinations once: three
// destinations make three source checks and up to three pair checks.
Result<void> validate_copy_locations(const StorageLocation& source, const std::vector<StorageLocation>& destinations,
                                     CopyKind kind)
{
    for (const auto& destination : destinations)
        TRY(check_pair(source, destination, roles_of(kind).source));
    for (std::size_t i = 0; i < destinations.size(); ++i)
        for (std::size_t j = i + 1; j < destinations.size(); ++j)
            TRY(check_pair(destinations[i], destinations[j], kBackupTexts));
    return {};
}

namespace {

// A destination folder need not exist yet, so the question goes to its nearest existing ancestor.
// For /mnt/A/2024/Day1 with only /mnt/A present, the walk climbs two levels and asks there.
Result<void> validate_publish_capabilities(const std::vector<StorageLocation>& destinations, const Roles& roles,
                                           const ReadOnlyDestinationRefusal& read_only, const Positions& positions)
{
    for (std::size_t i = 0; i < destinations.size(); ++i) {
        const auto position = position_of(positions, i);
        auto label = destination_label(roles, position);
        // A read-only file system is handed to the caller's own refusal when there is one, with
        // the position counted from 0. Otherwise the message names the destination and keeps the
        // OS error number.
        auto refusal = [&](const AppError& error) {
            if (read_only && error.os_error() == EROFS)
                return read_only(position);
            return AppError::other(label + "无法安全写入：" + error.details(), error.os_error());
        };
        fs::path ancestor = destinations[i].path;
        struct stat info{};
        for (;;) {
            while (::stat(ancestor.c_str(), &info) != 0) {
                // The parent of "/" is "/" itself, so without this stop the climb would never end.
                if (!ancestor.has_relative_path())
                    return AppError::other("无法确认" + label + "的文件系统能力：没有已存在的上级目录");
                ancestor = ancestor.parent_path();
            }
            if (!S_ISDIR(info.st_mode))
                return AppError::other("无法确认" + label + "的文件系统能力：已存在的路径不是目录");
            // Removed between the look and the ask (a user deleting the folder as the copy starts):
            // its file system is answered by the folder above it, as if the look had missed it.
            auto removed_meanwhile = [&](const AppError& error) {
                return error.os_error() == ENOENT && ancestor.has_relative_path();
            };
            auto dir = open_directory_no_follow(ancestor);
            if (dir.is_error() && !removed_meanwhile(dir.error()))
                return refusal(dir.error());
            // Only whether a strategy exists matters here; its value is dropped. A failed open is
            // carried on as the same kind of error, so both failures share the climb below.
            auto strategy = dir.is_error() ? Result<PublishStrategy>(dir.error()) : safe_publish_strategy_handle(dir->get());
            if (strategy.has_value())
                break;
            if (!removed_meanwhile(strategy.error()))
                return refusal(strategy.error());
            ancestor = ancestor.parent_path();
        }
    }
    return {};
}

}  // namespace

Result<void> validate_destination_publish_capabilities(const std::vector<StorageLocation>& destinations,
                                                       const ReadOnlyDestinationRefusal& read_only)
{
    return validate_publish_capabilities(destinations, kCardRoles, read_only, {});
}

// A guard is built only once all checks have passed. It keeps the kind and the read-only refusal
// so that later checks answer in the same words.
Result<CopyStorageGuard> CopyStorageGuard::prepare(const fs::path& source, const std::vector<fs::path>& destinations,
                                                   const platform::DiskFacts& facts, CopyKind kind,
                                                   const ReadOnlyDestinationRefusal& read_only)
{
    StorageLocation resolved_source;
    auto resolved = TRY(resolve_all(source, destinations, facts, kind, resolved_source, read_only));
    return CopyStorageGuard(std::move(resolved_source), std::move(resolved), kind, read_only);
}

Result<void> CopyStorageGuard::revalidate(const fs::path& source, const std::vector<fs::path>& destinations,
                                          const platform::DiskFacts& facts) const
{
    return revalidate_kept(source, destinations, {}, facts);
}

// Destinations given up are not resolved at all, so a disk that has gone cannot fail the rest. A
// `given_up` shorter than the list counts the remainder as kept. With three destinations and
// {false, true}, numbers 0 and 2 are checked and still named 1 and 3.
Result<void> CopyStorageGuard::revalidate_kept(const fs::path& source, const std::vector<fs::path>& destinations,
                                               const std::vector<bool>& given_up, const platform::DiskFacts& facts) const
{
    const auto changed = [this] { return AppError::other(roles_of(kind_).changed); };
    if (destinations.size() != destinations_.size())
        return changed();
    std::vector<fs::path> kept;
    Positions positions;
    // Runs parallel to `kept` and `positions`. The size check above keeps the index into
    // `destinations_` in range.
    std::vector<const StorageLocation*> recorded;
    for (std::size_t i = 0; i < destinations.size(); ++i) {
        if (i < given_up.size() && given_up[i])
            continue;
        kept.push_back(destinations[i]);
        positions.push_back(i);
        recorded.push_back(&destinations_[i]);
    }
    StorageLocation fresh_source;
    // An error from the fresh checks is returned as it is; the "changed" message is for locations
    // that pass them but differ from the record.
    auto fresh = TRY(resolve_all(source, kept, facts, kind_, fresh_source, read_only_, positions));
    bool unchanged = same_selected_location(fresh_source, source_);
    for (std::size_t i = 0; unchanged && i < fresh.size(); ++i)
        unchanged = same_selected_location(fresh[i], *recorded[i]);
    if (!unchanged)
        return changed();
    return {};
}

// Leaves this guard as it was and returns a new one, which the caller must use from then on.
// Destinations must keep both volume and path.
Result<CopyStorageGuard> CopyStorageGuard::renew(const fs::path& source, const std::vector<fs::path>& destinations,
                                                 const platform::DiskFacts& facts) const
{
    auto fresh = TRY(prepare(source, destinations, facts, kind_, read_only_));
    auto same_volume = [](const StorageLocation& a, const StorageLocation& b) {
        return a.volume_identity == b.volume_identity && a.path == b.path;
    };
    // The card is known by its volume alone: put back, it may be mounted under another folder.
    bool unchanged = fresh.destinations_.size() == destinations_.size() &&
                     fresh.source_.volume_identity == source_.volume_identity;
    for (std::size_t i = 0; unchanged && i < destinations_.size(); ++i)
        unchanged = same_volume(fresh.destinations_[i], destinations_[i]);
    if (!unchanged)
        return AppError::other(roles_of(kind_).changed);
    return fresh;
}

// The index counts from 0 in the order given to `prepare`; one past the end gives an error.
Result<std::string> CopyStorageGuard::destination_volume_identity(std::size_t index) const
{
    if (index >= destinations_.size())
        return AppError::other("目的地卷身份记录不存在");
    return destinations_[index].volume_identity;
}

}  // namespace kelvarin::core::device

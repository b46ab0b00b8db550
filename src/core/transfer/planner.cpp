#include "core/transfer/planner.hpp"

#include "core/deadline_call.hpp"
#include "core/device/disk_not_connected.hpp"
#include "core/encoding/lossy_utf8.hpp"
#include "core/encoding/utf8_text.hpp"
#include "core/encoding/uuid.hpp"
#include "core/fs/path_rules.hpp"
#include "core/transfer/identity.hpp"
#include "core/transfer/placement.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fmt/format.h>
#include <map>
#include <set>
#include <vector>

namespace kelvarin::core::transfer {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOverlap = "来源与目的地、各目的地不能互相包含或重复";
constexpr std::string_view kCapacity = "目标存储卷空间不足（已汇总同卷所有目的地）";
constexpr std::string_view kTooLarge = "传输容量超出限制";

// Bytes as they are, with every byte that is not part of well-formed UTF-8 written as \xNN:
// shows the user which name it is without turning it into another, openable name.
std::string escaped_name(std::string_view bytes)
{
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t length = 1;
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead >= 0xf0) length = 4;
        else if (lead >= 0xe0) length = 3;
        else if (lead >= 0xc0) length = 2;
        if (lead >= 0x80 && i + length <= bytes.size() && is_valid_utf8(bytes.substr(i, length))) {
            out.append(bytes.substr(i, length));
            i += length;
        } else if (lead >= 0x80) {
            out += fmt::format("\\x{:02X}", lead);
            ++i;
        } else {
            out += bytes[i++];
        }
    }
    return out;
}

// Paths become the plan's text: a name that is not UTF-8 is refused, never replaced, since the
// run would then open a different name.
Result<std::string> path_text(const fs::path& path)
{
    if (!is_valid_utf8(path.native()))
        return AppError::other("文件名不是有效的 UTF-8，无法拷贝：" + escaped_name(path.native()));
    return path.native();
}

// Whole path components on canonical paths: "/a" contains "/a" and "/a/b", not "/ab".
bool contains(std::string_view outer, std::string_view inner)
{
    if (outer == inner || outer == "/")
        return true;
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
}

Result<std::vector<std::string>> sorted_names(const fs::path& directory)
{
    DIR* stream = ::opendir(directory.c_str());
    if (!stream)
        return AppError::io(errno);
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* item = ::readdir(stream)) {
        const std::string_view name(item->d_name);
        if (name != "." && name != "..")
            names.emplace_back(name);
        errno = 0;
    }
    const int read_error = errno;
    ::closedir(stream);   // closed before descending, so a deep tree holds one descriptor at a time
    if (read_error != 0)
        return AppError::io(read_error);
    std::sort(names.begin(), names.end());
    return names;
}

Result<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b)
{
    if (b > UINT64_MAX - a)
        return AppError::other(std::string(kTooLarge));
    return a + b;
}

Result<fs::path> canonical(const std::string& path)
{
    std::error_code error;
    auto resolved = fs::canonical(fs::path(path), error);
    if (error)
        return AppError::io(error.value());
    return resolved;
}

std::string last_component(const std::string& path)
{
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.empty() ? path : name;
}

struct VolumeNeed {
    std::uint64_t available = 0;
    std::uint64_t required = 0;
};

// A source the request names that cannot be looked at: one that does not exist is said so, other
// failures as a recheck of a planned source says them.
AppError named_source_error(const std::string& path, const AppError& error)
{
    if (error.kind() == ErrorKind::Io && (error.os_error() == ENOENT || error.os_error() == ENOTDIR))
        return AppError::other("来源不存在：" + path);
    return source_lookup_error(path, error);
}

// The kept sources: the outermost ones, in the order of their first kept appearance.
std::vector<std::string> keep_outermost(const TransferRequest& request, std::vector<std::string>& blockers)
{
    std::vector<std::string> kept;
    for (const auto& source : request.sources) {
        note_storage_progress(source);
        if (auto identity = read_identity(source); identity.is_error()) {
            blockers.push_back(named_source_error(source, identity.error()).message());
            continue;
        }
        auto resolved = canonical(source);
        if (resolved.is_error()) {
            blockers.push_back(resolved.error().message());
            continue;
        }
        auto text = path_text(*resolved);
        if (text.is_error()) {
            blockers.push_back(text.error().message());
            continue;
        }
        if (std::any_of(kept.begin(), kept.end(), [&](const auto& k) { return contains(k, *text); }))
            continue;
        std::erase_if(kept, [&](const auto& k) { return contains(*text, k); });
        kept.push_back(*text);
    }
    return kept;
}

// Classifies a top-level asset entry, applies the user's choice and answers its folder.
Result<std::string> asset_placement(TransferEntry& node, const TransferRequest& request,
                                    const assets::AssetRoutes& routes, const TransferItems& items, std::size_t first,
                                    std::size_t end, std::vector<std::string>& blockers)
{
    const auto classified = classify_entry(node, items, first, end);
    node.category = classified.category;
    node.reason = std::string(classified.reason);
    node.duration_seconds = classified.duration_seconds;
    if (auto chosen = request.assignments.find(node.source_path); chosen != request.assignments.end())
        node.category = chosen->second;
    const auto route = routes.find(*node.category);
    if (*node.category == assets::AssetCategory::Pending || route == routes.end()) {
        blockers.push_back(assets::missing_asset_route(*node.category).message());
        return node.relative_path;
    }
    node.creates_directory = node.creates_directory || route->second.outside_template;
    return route->second.folder.empty() ? node.relative_path : route->second.folder + "/" + node.relative_path;
}

bool exists_in_any(const std::vector<TransferRoot>& roots, const std::string& placement)
{
    for (const auto& root : roots) {
        note_storage_progress(root.path);
        std::error_code error;
        if (fs::exists(fs::path(root.path) / placement, error))
            return true;
    }
    return false;
}

}  // namespace

Result<WalkTotals> walk(const fs::path& path, const std::string& relative, TransferItems& items,
                        SourceDirectories& directories, std::size_t depth)
{
    // Each step of the walk tells a bounded caller that the storage still answers.
    note_storage_progress(path);
    auto looked = read_identity(path);
    if (looked.is_error())
        return source_lookup_error(path, looked.error());
    const Identity identity = *looked;
    std::string source = TRY(path_text(path));
    if (!path.has_filename())
        return AppError::other("不能把文件系统根作为来源");
    if (!identity.is_directory) {
        items.add(source, relative, identity);
        return WalkTotals{identity.length, 1};
    }
    directories.add(source, identity);
    items.add(source, relative, identity);
    auto listed = sorted_names(path);
    if (listed.is_error())
        return source_lookup_error(path, listed.error());
    const auto names = std::move(*listed);
    if (!names.empty() && depth >= kMaxStoredEntryDepth)
        return AppError::other(fmt::format("来源文件夹层级超过 {} 层，传输记录无法保存，请选择更深处的文件夹：{}",
                                           kMaxStoredEntryDepth, source));
    WalkTotals totals;
    for (const auto& name : names) {
        const fs::path child_path = path / name;
        TRY(path_text(child_path));   // refused before the name joins a relative path
        // Sized once: a path grown by appending keeps up to twice its bytes for the plan's life.
        std::string child_relative;
        child_relative.reserve(relative.size() + 1 + name.size());
        child_relative.append(relative).append("/").append(name);
        const auto child = TRY(walk(child_path, child_relative, items, directories, depth + 1));
        totals.size = TRY(checked_add(totals.size, child.size));
        totals.file_count = TRY(checked_add(totals.file_count, child.file_count));
    }
    return totals;
}

namespace {

// The top entry the preview shows of one walked node (its tree is written from the items).
TransferEntry top_entry(const TransferItem& item, std::string_view relative, WalkTotals totals)
{
    TransferEntry entry;
    entry.source_path = item.source;
    entry.name = fs::path(item.source).filename().native();
    entry.relative_path = relative;
    entry.is_directory = item.identity.is_directory;
    entry.size = totals.size;
    entry.file_count = totals.file_count;
    entry.destination_relative_path = relative;
    entry.creates_directory = item.identity.is_directory;
    return entry;
}

// Keeps of the items walked from one source, from `first` on, only its files and empty folders,
// each a top entry of its own.
void keep_leaves(TransferItems& items, std::size_t first, std::vector<TransferEntry>& entries)
{
    std::size_t kept = first;
    for (std::size_t at = first; at < items.size(); ++at) {
        const bool has_below = at + 1 < items.size() && contains(items[at].source, items[at + 1].source);
        if (items.identity(at).is_directory && has_below)
            continue;
        const auto& item = items[at];
        entries.push_back(top_entry(item, item.relative,
                                    item.identity.is_directory ? WalkTotals{} : WalkTotals{item.identity.length, 1}));
        if (kept != at)
            items.move_item(at, kept);
        ++kept;
    }
    items.truncate(kept);
}

}  // namespace

Result<TransferPlan> plan(const TransferRequest& request, const assets::AssetRoutes* routes, const VolumeLookups& volumes)
{
    if (request.verify != "quick" && request.verify != "none" && request.verify != "full")
        return AppError::other("无效的校验模式");

    TransferPlan plan;
    TransferPreview& preview = plan.preview;
    preview.preview_id = Uuid::random_v4().hyphenated();
    preview.kind = std::string(request.project_id ? kProjectAssetsKind : kFileCopyKind);
    if (request.sources.empty())
        preview.blockers.emplace_back("请选择来源");
    if (request.destinations.empty())
        preview.blockers.emplace_back("请选择目的地");

    const auto kept = keep_outermost(request, preview.blockers);
    const bool split = routes && request.split_folders;
    // The items are made as the walk meets them: the preview's tree is written from them for the
    // page (`write_answered_preview`), so a large tree is held once, not as a tree, a map of
    // identities and a list of items at the same time. They land below the top entry's own name
    // until the placements are known.
    std::vector<std::size_t> first_items;   // of each top entry
    for (const auto& source : kept) {
        if (source == "/")
            return AppError::other("不支持根目录");
        const std::size_t first = plan.items.size();
        const std::size_t first_directory = plan.source_directories.size();
        auto totals = walk(source, last_component(source), plan.items, plan.source_directories);
        if (totals.is_error()) {
            // Nothing of a source that cannot be copied whole stays in the plan.
            plan.items.truncate(first);
            plan.source_directories.truncate(first_directory);
            preview.blockers.push_back(totals.error().message());
            continue;
        }
        if (split) {
            keep_leaves(plan.items, first, preview.entries);
            for (std::size_t at = first; at < plan.items.size(); ++at)
                first_items.push_back(at);
        } else {
            preview.entries.push_back(top_entry(plan.items[first], plan.items[first].relative, *totals));
            first_items.push_back(first);
        }
    }
    // Held for the task's whole run: the room the lists grew into by doubling goes back now.
    plan.items.shrink_to_fit();
    plan.source_directories.shrink_to_fit();
    for (const auto& node : preview.entries) {
        preview.files_total = TRY(checked_add(preview.files_total, node.file_count));
        preview.bytes_total = TRY(checked_add(preview.bytes_total, node.size));
    }

    std::vector<std::string> accepted;
    std::map<std::string, VolumeNeed> needs;   // by volume identity
    for (const auto& destination : request.destinations) {
        note_storage_progress(destination);
        // A destination whose disk is away is said so before its folder is looked at: the folder is
        // missing with its disk, or is the empty mount point the disk left, which would take the
        // copy onto the disk above.
        if (auto away = device::disk_not_connected(destination))
            return AppError::other(std::move(*away));
        auto looked = read_identity(destination);
        if (looked.is_error())
            return destination_lookup_error(destination, looked.error());
        const Identity identity = *looked;
        if (!identity.is_directory)
            return AppError::other("目的地必须是现有目录");
        const fs::path resolved = TRY(canonical(destination));
        const std::string path = TRY(path_text(resolved));
        const bool overlaps =
            std::any_of(kept.begin(), kept.end(), [&](const auto& s) { return contains(s, path) || contains(path, s); }) ||
            std::any_of(accepted.begin(), accepted.end(),
                        [&](const auto& d) { return contains(d, path) || contains(path, d); });
        if (overlaps) {
            preview.blockers.emplace_back(kOverlap);
            continue;
        }
        std::string volume = TRY(volumes.volume_identity(resolved, "传输目的地"));
        const std::uint64_t free = TRY(volumes.free_bytes(resolved));
        auto [need, first] = needs.try_emplace(volume);
        if (first)
            need->second.available = free;
        need->second.required = TRY(checked_add(need->second.required, preview.bytes_total));
        plan.roots.push_back({path, identity, std::move(volume)});
        preview.destinations.push_back({path, last_component(path), free, preview.bytes_total});
        accepted.push_back(path);
    }
    for (const auto& [volume, need] : needs)
        if (need.required > need.available)
            preview.blockers.emplace_back(kCapacity);

    std::set<std::string> given_out;
    for (std::size_t at = 0; at < preview.entries.size(); ++at) {
        auto& node = preview.entries[at];
        // The entry's items: the walk's of its source, itself first.
        const std::size_t end = at + 1 < first_items.size() ? first_items[at + 1] : plan.items.size();
        std::string placement =
            routes ? TRY(asset_placement(node, request, *routes, plan.items, first_items[at], end, preview.blockers))
                   : node.relative_path;
        TRY(validate_contained_relative_path("素材落点", placement));
        const std::string first = placement;
        for (std::uint64_t counter = 2;
             given_out.contains(placement) || (node.is_directory && exists_in_any(plan.roots, placement)); ++counter)
            placement = numbered_placement(first, node.is_directory, counter);
        given_out.insert(placement);
        node.destination_relative_path = placement;
        // The entry's items move from below its own name to below its placement.
        for (std::size_t item = first_items[at]; item < end; ++item) {
            if (placement != node.relative_path) {
                std::string placed;
                const auto relative = plan.items.relative(item);
                placed.reserve(placement.size() + relative.size() - node.relative_path.size());
                placed.append(placement).append(relative.substr(node.relative_path.size()));
                plan.items.set_relative(item, placed);
            }
            TRY(validate_contained_relative_path("传输落点", plan.items.relative(item)));
        }
    }

    plan.verify = request.verify;
    plan.project_id = request.project_id;
    for (const auto& [category, folder] : request.asset_directories)
        plan.asset_directories[category] = folder;
    return plan;
}

}  // namespace kelvarin::core::transfer

#include "core/transfer/planner.hpp"

#include "core/deadline_call.hpp"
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
bool contains(const std::string& outer, const std::string& inner)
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

// The kept sources: the outermost ones, in the order of their first kept appearance.
std::vector<std::string> keep_outermost(const TransferRequest& request, std::vector<std::string>& blockers)
{
    std::vector<std::string> kept;
    for (const auto& source : request.sources) {
        note_storage_progress(source);
        if (auto identity = read_identity(source); identity.is_error()) {
            blockers.push_back(identity.error().message());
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
                                    const assets::AssetRoutes& routes, std::vector<std::string>& blockers)
{
    const auto classified = classify_entry(node);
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

// A node of a finished walk always has its identity; a miss is a fault of this file.
Result<Identity> walked_identity(const WalkedIdentities& walked, const TransferEntry& node)
{
    const auto found = walked.find(node.source_path);
    if (found == walked.end())
        return AppError::internal();
    return found->second;
}

}  // namespace

Result<TransferEntry> entry(const fs::path& path, const std::string& relative, WalkedIdentities& walked,
                            std::size_t depth)
{
    // Each step of the walk tells a bounded caller that the storage still answers.
    note_storage_progress(path);
    const Identity identity = TRY(read_identity(path));
    TransferEntry node;
    node.source_path = TRY(path_text(path));
    walked.insert_or_assign(node.source_path, identity);
    if (!path.has_filename())
        return AppError::other("不能把文件系统根作为来源");
    node.name = path.filename().native();
    node.relative_path = relative;
    node.is_directory = identity.is_directory;
    node.destination_relative_path = relative;
    node.creates_directory = identity.is_directory;
    if (!identity.is_directory) {
        node.size = identity.length;
        node.file_count = 1;
        return node;
    }
    const auto names = TRY(sorted_names(path));
    if (!names.empty() && depth >= kMaxStoredEntryDepth)
        return AppError::other(fmt::format("来源文件夹层级超过 {} 层，传输记录无法保存，请选择更深处的文件夹：{}",
                                           kMaxStoredEntryDepth, node.source_path));
    // Sized once: a tree of many small folders grown by doubling held up to half again its entries.
    node.children.reserve(names.size());
    for (const auto& name : names) {
        const fs::path child_path = path / name;
        TRY(path_text(child_path));   // refused before the name joins a relative path
        auto child = TRY(entry(child_path, relative + "/" + name, walked, depth + 1));
        node.size = TRY(checked_add(node.size, child.size));
        node.file_count = TRY(checked_add(node.file_count, child.file_count));
        node.children.push_back(std::move(child));
    }
    return node;
}

Result<void> source_directories(const TransferEntry& node, const WalkedIdentities& walked,
                                std::vector<std::pair<std::string, Identity>>& out)
{
    if (!node.is_directory)
        return {};
    out.push_back({node.source_path, TRY(walked_identity(walked, node))});
    for (const auto& child : node.children)
        TRY(source_directories(child, walked, out));
    return {};
}

void leaves(const TransferEntry& node, std::vector<TransferEntry>& out)
{
    if (!node.is_directory || node.children.empty()) {
        out.push_back(node);
        return;
    }
    for (const auto& child : node.children)
        leaves(child, out);
}

namespace {

// The entries of the tree below and including `node`.
std::size_t entry_count(const TransferEntry& node)
{
    std::size_t count = 1;
    for (const auto& child : node.children)
        count += entry_count(child);
    return count;
}

}  // namespace

Result<void> flatten(const TransferEntry& node, const std::string& relative, const WalkedIdentities& walked,
                     std::vector<TransferItem>& out)
{
    TRY(validate_contained_relative_path("传输落点", relative));
    out.push_back({node.source_path, relative, TRY(walked_identity(walked, node))});
    for (const auto& child : node.children)
        TRY(flatten(child, relative + "/" + child.name, walked, out));
    return {};
}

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
    WalkedIdentities walked;
    const bool split = routes && request.split_folders;
    for (const auto& source : kept) {
        if (source == "/")
            return AppError::other("不支持根目录");
        auto node = entry(source, last_component(source), walked);
        if (node.is_error()) {
            preview.blockers.push_back(node.error().message());
            continue;
        }
        TRY(source_directories(*node, walked, plan.source_directories));
        if (split)
            leaves(*node, preview.entries);
        else
            preview.entries.push_back(std::move(*node));
    }
    for (const auto& node : preview.entries) {
        preview.files_total = TRY(checked_add(preview.files_total, node.file_count));
        preview.bytes_total = TRY(checked_add(preview.bytes_total, node.size));
    }

    std::vector<std::string> accepted;
    std::map<std::string, VolumeNeed> needs;   // by volume identity
    for (const auto& destination : request.destinations) {
        note_storage_progress(destination);
        const Identity identity = TRY(read_identity(destination));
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

    // One item per entry, sized once: a large plan grown by doubling held up to twice its items.
    std::size_t items = 0;
    for (const auto& node : preview.entries)
        items += entry_count(node);
    plan.items.reserve(items);
    std::set<std::string> given_out;
    for (auto& node : preview.entries) {
        std::string placement = routes ? TRY(asset_placement(node, request, *routes, preview.blockers))
                                       : node.relative_path;
        TRY(validate_contained_relative_path("素材落点", placement));
        const std::string first = placement;
        for (std::uint64_t counter = 2;
             given_out.contains(placement) || (node.is_directory && exists_in_any(plan.roots, placement)); ++counter)
            placement = numbered_placement(first, node.is_directory, counter);
        given_out.insert(placement);
        node.destination_relative_path = placement;
        TRY(flatten(node, placement, walked, plan.items));
    }

    plan.verify = request.verify;
    plan.project_id = request.project_id;
    for (const auto& [category, folder] : request.asset_directories)
        plan.asset_directories[category] = folder;
    return plan;
}

}  // namespace kelvarin::core::transfer

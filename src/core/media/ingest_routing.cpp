/*
 * Finds the folders of a preset's tree that take each media kind and the reports, and picks the
 * roll name for a card copy. The tree searches go depth first and build "/"-joined paths from the
 * names resolved for the language. Roll numbers come from folders on disk and from names already
 * reserved, and display_directory appends the roll to routes that ask for one. An empty roll name
 * stands for no roll.
 */
#include "core/media/ingest_routing.hpp"

#include "core/encoding/lossy_utf8.hpp"
#include "core/fs/preset_rules.hpp"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvarin::core::routing {

namespace {

std::string join_path(const std::vector<std::string>& parts)
{
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty())
            out += '/';
        out += part;
    }
    return out;
}

bool names_kind(const models::PresetNode& node, models::MediaKind kind)
{
    return node.ingest && std::find(node.ingest->media.begin(), node.ingest->media.end(), kind) != node.ingest->media.end();
}

// Appends the matching node's path to path and leaves it there on success. On failure each name
// pushed is popped again, so path ends as it began.
template <typename Match>
bool find_node_path(std::span<const models::PresetNode> nodes, std::string_view lang, const Match& match,
                    std::vector<std::string>& path)
{
    for (const auto& node : nodes) {
        // Skips the whole subtree, since a placeholder has no fixed name to put in a path;
        // find_route uses the slot's name instead.
        if (node.placeholder.value_or(false))
            continue;
        path.emplace_back(node.resolved_name(lang));
        if (match(node) || (node.children && find_node_path(*node.children, lang, match, path)))
            return true;
        path.pop_back();
    }
    return false;
}

}  // namespace

std::optional<std::string> find_reports_dir(std::span<const models::PresetNode> nodes, std::string_view lang)
{
    // A tree that breaks the preset rules gives no reports folder at all, even if one node has the
    // role.
    if (validate_nodes_at(std::vector<models::PresetNode>(nodes.begin(), nodes.end()), "").is_error())
        return std::nullopt;
    std::vector<std::string> path;
    // The whole tree is searched for the role first, so a node with it wins over an earlier one
    // that merely has a matching name.
    if (find_node_path(nodes, lang, [](const models::PresetNode& n) { return n.role == "reports"; }, path))
        return join_path(path);
    const auto named_like_reports = [](const models::PresetNode& n) {
        // Compares the node's own name, not the one resolved for lang; the returned path still
        // uses resolved names.
        return n.name == "REPORTS" || n.name == "拷卡报告" || n.name == "拷卡報告" || n.name == "レポート";
    };
    // The failed search above left path empty, so it can be used again.
    if (find_node_path(nodes, lang, named_like_reports, path))
        return join_path(path);
    return std::nullopt;
}

// The reference points into this object and must not outlive it.
const std::optional<Route>& ClipRoutes::route_for(models::MediaKind kind) const
{
    switch (kind) {
    case models::MediaKind::Video: return video;
    case models::MediaKind::Photo: return photo;
    case models::MediaKind::Audio: return audio;
    }
    return video;
}

const std::optional<std::string>& ClipRoutes::display_dir_for(models::MediaKind kind) const
{
    switch (kind) {
    case models::MediaKind::Video: return video_dir;
    case models::MediaKind::Photo: return photo_dir;
    case models::MediaKind::Audio: return audio_dir;
    }
    return video_dir;
}

// The first match in tree order wins, a parent before its children. Each node extends its own copy
// of prefix, so siblings do not affect each other.
std::optional<Route> find_route(std::span<const models::PresetNode> nodes, models::MediaKind kind,
                                std::string_view lang, std::string_view slot, const std::vector<std::string>& prefix)
{
    for (const auto& node : nodes) {
        auto path = prefix;
        path.emplace_back(node.placeholder.value_or(false) ? slot : node.resolved_name(lang));
        if (names_kind(node, kind))
            return Route{join_path(path), node.ingest->roll_subfolder.value_or(false)};
        if (node.children)
            if (auto found = find_route(*node.children, kind, lang, slot, path))
                return found;
    }
    return std::nullopt;
}

// Accepts exactly R or r and two digits: "r07" gives 7, while "R7" and "R007" give none.
std::optional<unsigned> parse_roll(std::string_view text)
{
    if (text.size() != 3 || (text[0] != 'R' && text[0] != 'r'))
        return std::nullopt;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!digit(text[1]) || !digit(text[2]))
        return std::nullopt;
    return static_cast<unsigned>((text[1] - '0') * 10 + (text[2] - '0'));
}

std::optional<unsigned> max_roll_in(const std::filesystem::path& directory)
{
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // On success the listing owns the descriptor and closedir closes it; only on failure must it
    // be closed here.
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return std::nullopt;
    }
    std::optional<unsigned> highest;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        bool is_dir = entry->d_type == DT_DIR;
        // Some file systems do not report the entry type, so it is asked for; a symbolic link to a
        // folder is not counted either way.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            is_dir = ::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (!is_dir)
            continue;
        if (auto roll = parse_roll(lossy_utf8(name)))
            highest = std::max(highest.value_or(0), *roll);
    }
    ::closedir(listing);
    return highest;
}

std::string allocate_roll_with_reservations(std::span<const std::filesystem::path> parents,
                                            const std::optional<std::string>& previous,
                                            std::span<const std::string> reserved)
{
    // An earlier roll is kept as it is, without looking at the folders or reservations.
    if (previous && !previous->empty())
        return *previous;
    unsigned highest = 0;
    // A parent that cannot be opened, such as one not created yet, counts as having no rolls.
    for (const auto& parent : parents)
        highest = std::max(highest, max_roll_in(parent).value_or(0));
    for (const auto& name : reserved)
        highest = std::max(highest, parse_roll(name).value_or(0));
    // Names have two digits, so after R99 the result is empty.
    if (highest >= 99)
        return {};
    // Goes above the highest number and fills no gaps: R02 and R05 on disk with R07 reserved give
    // R08.
    return fmt::format("R{:02}", highest + 1);
}

std::string display_directory(const Route& route, std::string_view roll)
{
    if (!roll.empty() && route.roll_subfolder)
        return fmt::format("{}/{}", route.dir, roll);
    return route.dir;
}

}  // namespace kelvarin::core::routing

#include "store/disproved_copies/disproved_copies.hpp"

#include "core/device/path_below_mount.hpp"
#include "core/encoding/hashing.hpp"
#include "core/encoding/utf8_text.hpp"
#include "core/fs/path_rules.hpp"
#include "core/log.hpp"
#include "platform/volumes/media_roots.hpp"
#include "store/owned_paths/recorded_folder.hpp"

#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <variant>

namespace kelvarin::store {

namespace {

constexpr std::string_view kColumns =
    "root, rel_path, source_kind, source_id, source_path, project_id, finding, source_digest, found_digest, found_by, "
    "set_aside_as, set_aside_made, root_volume, root_on_volume";

auto proofs_logger() { return core::log_target("kelvarin_lib::store::disproved_copies"); }

// A "/"-separated path below a folder, as a proof names a copy, its set-aside name or its source's
// file: text that reads, not empty, no "." or ".." and no empty segment, not absolute.
bool names_a_path_below(std::string_view path)
{
    return core::is_valid_utf8(path) && !path.starts_with('/') &&
           !core::validate_contained_relative_path("校验不符的副本", path).is_error();
}

// A card's fingerprint, a project's id or a file system's identity, as a proof names its source,
// its project or its root's disk: text that reads, not empty, no path ("/" first, "." or "..").
bool names_an_identity(std::string_view id)
{
    return core::is_valid_utf8(id) && !id.empty() && !id.starts_with('/') && id != "." && id != "..";
}

bool names_a_source_kind(std::string_view kind)
{
    return kind == kCardSource || kind == kProjectSource || kind == kFolderSource;
}

// Whether `id` reads as the identity of a source of kind `kind`: a folder's is its path.
bool names_a_source(std::string_view kind, std::string_view id)
{
    return kind == kFolderSource ? names_a_program_folder(id) && core::is_valid_utf8(id) : names_an_identity(id);
}

// A column's text where it reads as one, else nothing.
std::optional<std::string> text_in(const Statement& row, int column)
{
    auto text = row.text(column);
    return text.is_error() ? std::nullopt : std::optional(std::move(*text));
}

// The columns as `kColumns` names them, by position: what a damaged row is logged by.
constexpr std::string_view kColumnNames[] = {"root",        "rel_path",     "source_kind",  "source_id",     "source_path",
                                             "project_id",  "finding",      "source_digest", "found_digest", "found_by",
                                             "set_aside_as", "set_aside_made", "root_volume", "root_on_volume"};

// Which column of a row does not read first, while its readable parts are taken.
class RowReading {
public:
    explicit RowReading(const Statement& row) : row_(row) {}

    // The text of `column`; a value of another type is the row's damage.
    std::string text(int column)
    {
        if (auto text = text_in(row_, column))
            return std::move(*text);
        damaged(column);
        return {};
    }
    std::optional<std::string> optional_text(int column)
    {
        auto text = row_.optional_text(column);
        if (!text.is_error())
            return std::move(*text);
        damaged(column);
        return std::nullopt;
    }
    std::uint64_t digest(int column)
    {
        const auto text = text_in(row_, column);
        const auto digest = text ? core::parse_xxh64_hex(*text) : std::nullopt;
        if (!digest)
            damaged(column);
        return digest.value_or(0);
    }
    void damaged(int column)
    {
        if (!damaged_)
            damaged_ = column;
    }
    // "<column> = <value as stored>" of the first column that does not read; "" when all do.
    std::string damage() const
    {
        return damaged_ ? fmt::format("{} = {}", kColumnNames[*damaged_], row_.display_text(*damaged_)) : std::string();
    }

private:
    const Statement& row_;
    std::optional<int> damaged_;
};

// A damaged row is told in the log once, by the destination as it reads and the file it names.
void log_damaged(std::string_view root, const DamagedProofRow& damaged)
{
    proofs_logger()->warn("校验不符的副本记录损坏，已原样保留：目的地“{}”，文件“{}”：{}", root, damaged.file,
                          damaged.damage);
}

// The proof the row holds, or its damage.
std::variant<DisprovedCopyRow, DamagedProofRow> read_row(const Statement& row)
{
    RowReading reading(row);
    DisprovedCopyRow read;
    read.place.root = reading.text(0);
    const bool root_reads = names_a_program_folder(read.place.root) && core::is_valid_utf8(read.place.root);
    if (!root_reads)
        reading.damaged(0);
    read.place.rel_path = reading.text(1);
    if (!names_a_path_below(read.place.rel_path))
        reading.damaged(1);
    read.source_kind = reading.text(2);
    read.source_id = reading.text(3);
    const bool kind_reads = names_a_source_kind(read.source_kind);
    const bool source_reads = kind_reads && names_a_source(read.source_kind, read.source_id);
    if (!kind_reads)
        reading.damaged(2);
    else if (!source_reads)
        reading.damaged(3);
    read.source_path = reading.optional_text(4);
    // Only a card's proof an earlier build kept names no file on its source.
    if (read.source_path ? !names_a_path_below(*read.source_path) : read.source_kind != kCardSource)
        reading.damaged(4);
    read.project_id = reading.optional_text(5);
    // A card's copy and an archive lie in a project; a file copy's in none.
    const bool project_reads =
        read.project_id ? names_an_identity(*read.project_id) : read.source_kind == kFolderSource;
    if (!project_reads)
        reading.damaged(5);
    const auto finding = text_in(row, 6);
    const auto parsed = finding ? core::disproved::parse_finding(*finding) : std::nullopt;
    if (!parsed)
        reading.damaged(6);
    read.finding = parsed.value_or(core::disproved::Finding::ReadBack);
    read.source_digest = reading.digest(7);
    read.found_digest = reading.digest(8);
    read.found_by = reading.text(9);
    read.set_aside_as = reading.optional_text(10);
    if (read.set_aside_as && !names_a_path_below(*read.set_aside_as))
        reading.damaged(10);
    const auto made = row.int64(11);
    if (made.is_error() || (*made != 0 && *made != 1) || (*made == 1 && !read.set_aside_as))
        reading.damaged(11);
    read.set_aside_made = !made.is_error() && *made == 1;
    // Both of the disk's columns, or neither; an empty path there is the volume's top folder.
    const auto volume = reading.optional_text(12);
    const auto on_volume = reading.optional_text(13);
    if (volume.has_value() != on_volume.has_value() || (volume && !names_an_identity(*volume)))
        reading.damaged(12);
    else if (on_volume && !on_volume->empty() && !names_a_path_below(*on_volume))
        reading.damaged(13);
    else if (volume)
        read.disk = core::disproved::ProofDisk{*volume, *on_volume};
    const auto damage = reading.damage();
    if (damage.empty())
        return read;

    DamagedProofRow damaged;
    if (root_reads)
        damaged.root = core::disproved::ProofRoot{read.place.root, read.disk};
    if (source_reads && project_reads)
        damaged.owner = ProofOwner{read.source_kind, read.source_id, read.project_id};
    if (names_a_path_below(read.place.rel_path))
        damaged.rel_path = read.place.rel_path;
    if (read.source_path && names_a_path_below(*read.source_path))
        damaged.source_path = read.source_path;
    damaged.file = damaged.rel_path ? *damaged.rel_path : damaged.source_path ? *damaged.source_path : row.display_text(1);
    damaged.damage = damage;
    log_damaged(row.display_text(0), damaged);
    return damaged;
}

// The catalogue's records of the volume the root `root` (an SQL expression) lies on, as text, each
// with its precedence: the registry of owned folders (backup and archive folders), a project's root,
// and the disk a run wrote through there. An owned folder's own record decides over a run's.
std::string recorded_volumes_of(std::string_view root)
{
    return fmt::format(
        "SELECT volume_id AS volume, 1 AS precedence FROM owned_paths "
        "WHERE path = {0} AND typeof(volume_id) = 'text' "
        "UNION ALL SELECT root_volume_id, 2 FROM projects WHERE root_path = {0} AND typeof(root_volume_id) = 'text' "
        "UNION ALL SELECT volume_id, 3 FROM destination_mounts WHERE root = {0} AND typeof(volume_id) = 'text'",
        root);
}

// The disk the catalogue records for `root`, for a proof an earlier build kept without one: the
// identity of the volume it lies on (`recorded_volumes_of`), and where that disk was mounted (kept
// when a run began writing there, else the volume's folder under the media roots).
Result<std::optional<core::disproved::ProofDisk>> recorded_disk_of(Connection& connection, const std::string& root)
{
    auto statement = TRY(connection.prepare(fmt::format(
        "SELECT (SELECT volume FROM ({}) ORDER BY precedence LIMIT 1),"
        " (SELECT mount_point FROM destination_mounts WHERE root = ?1 AND typeof(mount_point) = 'text')",
        recorded_volumes_of("?1"))));
    TRY(statement.bind_all(root));
    if (!TRY(statement.step()))
        return std::optional<core::disproved::ProofDisk>();
    const auto volume = text_in(statement, 0);
    std::optional<std::filesystem::path> mount_point;
    if (auto kept = text_in(statement, 1))
        mount_point = std::move(*kept);
    else
        mount_point = platform::system_media_roots().volume_directory_of(root);
    const auto below = mount_point ? core::device::path_below_mount(root, *mount_point) : std::nullopt;
    if (!volume || volume->empty() || !below)
        return std::optional<core::disproved::ProofDisk>();
    return std::optional(core::disproved::ProofDisk{*volume, below->generic_string()});
}

// The proof `row`, whose path on its root's disk disagrees with where that root lies (`recorded`, as
// the catalogue records it or as a run finds it), as the damaged row it is.
DamagedProofRow damaged_place_of(const DisprovedCopyRow& row, core::disproved::ProofDisk recorded)
{
    DamagedProofRow damaged;
    damaged.damage = fmt::format("root_on_volume = {}", row.disk->root_on_volume);
    damaged.root = core::disproved::ProofRoot{row.place.root, std::move(recorded)};
    damaged.owner = ProofOwner{row.source_kind, row.source_id, row.project_id};
    damaged.rel_path = row.place.rel_path;
    damaged.source_path = row.source_path;
    damaged.file = row.place.rel_path;
    log_damaged(row.place.root, damaged);
    return damaged;
}

// Whether `row` names the run's root `root` by its path, on the same disk, yet says it lies at another
// path there: the same folder on one disk lies at one path on it.
bool misplaces(const DisprovedCopyRow& row, const core::disproved::ProofRoot& root)
{
    return row.disk && root.disk && row.place.root == root.path && row.disk->volume == root.disk->volume &&
           row.disk->root_on_volume != root.disk->root_on_volume;
}

// Takes the rows of `read` that misplace `root` as the damaged rows they are, lying there.
void damage_misplaced(ProofRows& read, const core::disproved::ProofRoot& root)
{
    for (auto row = read.rows.begin(); row != read.rows.end();) {
        if (!misplaces(*row, root)) {
            ++row;
            continue;
        }
        read.damaged.push_back(damaged_place_of(*row, *root.disk));
        row = read.rows.erase(row);
    }
}

// The rows `condition` selects, oldest first, read apart: a proof an earlier build kept without its
// disk takes the one the catalogue records for its root, and one whose disk disagrees with that
// record is damaged.
Result<ProofRows> rows_where(Connection& connection, std::string_view condition, const auto&... params)
{
    auto statement =
        TRY(connection.prepare(fmt::format("SELECT {} FROM disproved_copies WHERE {} ORDER BY rowid", kColumns, condition)));
    TRY(statement.bind_all(params...));
    ProofRows read;
    while (TRY(statement.step())) {
        auto row = read_row(statement);
        if (auto* damaged = std::get_if<DamagedProofRow>(&row))
            read.damaged.push_back(std::move(*damaged));
        else
            read.rows.push_back(std::get<DisprovedCopyRow>(std::move(row)));
    }
    // The rows read together nearly all name one root: the catalogue is asked once for each.
    std::map<std::string, std::optional<core::disproved::ProofDisk>> recorded_disks;
    auto recorded_disk = [&](const std::string& root) -> Result<std::optional<core::disproved::ProofDisk>> {
        if (auto known = recorded_disks.find(root); known != recorded_disks.end())
            return known->second;
        auto disk = TRY(recorded_disk_of(connection, root));
        recorded_disks.emplace(root, disk);
        return disk;
    };
    for (auto row = read.rows.begin(); row != read.rows.end();) {
        auto recorded = TRY(recorded_disk(row->place.root));
        if (!row->disk) {
            row->disk = std::move(recorded);
        } else if (recorded && misplaces(*row, {row->place.root, recorded})) {
            // It lies where the catalogue records its root.
            read.damaged.push_back(damaged_place_of(*row, std::move(*recorded)));
            row = read.rows.erase(row);
            continue;
        }
        ++row;
    }
    // A damaged row whose disk does not read lies where the catalogue records its root's disk.
    for (auto& row : read.damaged)
        if (row.root && !row.root->disk)
            row.root->disk = TRY(recorded_disk(row.root->path));
    return read;
}

// The rows of a source's proofs in a project, its parameters numbered from `first`. Compared as
// text, so that a value stored as another type with the same bytes is found, and costs the runs of
// its own source and project, never another project's.
std::string of_source(int first)
{
    return fmt::format("(CAST(source_kind AS TEXT) = ?{} AND CAST(source_id AS TEXT) = ?{} AND "
                       "CAST(project_id AS TEXT) IS ?{})",
                       first, first + 1, first + 2);
}

// The rows `also` selects (its parameters `params`, numbered from 4) that lie in the root `root`.
Result<ProofRows> rows_in(Connection& connection, const core::disproved::ProofRoot& root, std::string_view also,
                          const auto&... params)
{
    const auto volume = root.disk ? std::optional(root.disk->volume) : std::nullopt;
    const auto on_volume = root.disk ? std::optional(root.disk->root_on_volume) : std::nullopt;
    // Every row that may lie there, its root recorded elsewhere for an earlier build's (or one whose
    // disk does not read) among them; which do is told row by row, a row on another disk at the same
    // folder not being one.
    auto read = TRY(rows_where(
        connection,
        fmt::format("(CAST(root AS TEXT) = ?1 "
                    "OR (CAST(root_volume AS TEXT) = ?2 AND CAST(root_on_volume AS TEXT) = ?3) "
                    "OR ?2 IN (SELECT volume FROM ({}))) "
                    "AND {}",
                    recorded_volumes_of("disproved_copies.root"), also),
        root.path, volume, on_volume, params...));
    damage_misplaced(read, root);
    std::erase_if(read.rows,
                  [&](const DisprovedCopyRow& row) { return !core::disproved::same_root(row.root(), root); });
    std::erase_if(read.damaged, [&](const DamagedProofRow& row) {
        return row.root && !core::disproved::same_root(*row.root, root);
    });
    return read;
}

// `work` inside the caller's transaction when one is open, else inside one of its own.
Result<void> in_transaction(Connection& connection, const auto& work)
{
    if (connection.in_transaction())
        return work();
    auto transaction = TRY(connection.begin_immediate());
    TRY(work());
    return transaction.commit();
}

}  // namespace

Result<void> record_disproved_copies(Connection& connection, const std::vector<DisprovedCopyRow>& rows)
{
    if (rows.empty())
        return {};
    return in_transaction(connection, [&]() -> Result<void> {
        for (const auto& row : rows) {
            const auto volume = row.disk ? std::optional(row.disk->volume) : std::nullopt;
            const auto on_volume = row.disk ? std::optional(row.disk->root_on_volume) : std::nullopt;
            // The same place named through another mount folder: the newer proof replaces it too.
            if (row.disk)
                TRY(connection.execute("DELETE FROM disproved_copies WHERE root_volume = ?1 AND root_on_volume = ?2 "
                                       "AND rel_path = ?3 AND root IS NOT ?4",
                                       volume, on_volume, row.place.rel_path, row.place.root));
            TRY(connection.execute(fmt::format("INSERT OR REPLACE INTO disproved_copies ({}) "
                                               "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)",
                                               kColumns),
                                   row.place.root, row.place.rel_path, row.source_kind, row.source_id, row.source_path,
                                   row.project_id, core::disproved::finding_text(row.finding),
                                   core::xxh64_hex(row.source_digest), core::xxh64_hex(row.found_digest), row.found_by,
                                   row.set_aside_as, row.set_aside_made ? 1 : 0, volume, on_volume));
        }
        return {};
    });
}

Result<ProofRows> disproved_copies_of_source(Connection& connection, std::string_view source_kind,
                                             std::string_view source_id, const std::optional<std::string>& project_id)
{
    return rows_where(connection, of_source(1), source_kind, source_id, project_id);
}

Result<ProofRows> disproved_copies_in(Connection& connection, const core::disproved::ProofRoot& root)
{
    return rows_in(connection, root, "1");
}

Result<ProofRows> disproved_copies_for(Connection& connection, const ProofOwner& owner,
                                       const std::vector<core::disproved::ProofRoot>& roots)
{
    auto read = TRY(disproved_copies_of_source(connection, owner.source_kind, owner.source_id, owner.project_id));
    for (const auto& root : roots) {
        damage_misplaced(read, root);
        auto there = TRY(rows_in(connection, root, fmt::format("NOT {}", of_source(4)), owner.source_kind,
                                 owner.source_id, owner.project_id));
        // A damaged row whose source and project read as another's is that one's to meet.
        for (auto& damaged : there.damaged)
            if (!damaged.owner)
                read.damaged.push_back(std::move(damaged));
    }
    return read;
}

Result<void> note_disproved_set_aside(Connection& connection, const DisprovedPlace& place,
                                      const core::disproved::SetAsideNote& note, std::string_view by)
{
    return in_transaction(connection, [&]() -> Result<void> {
        TRY(connection.execute("UPDATE disproved_copies SET set_aside_as = ?3, set_aside_made = ?4, set_aside_by = ?5 "
                               "WHERE root = ?1 AND rel_path = ?2",
                               place.root, place.rel_path, note.as, note.made ? 1 : 0,
                               note.as ? std::optional<std::string>(by) : std::nullopt));
        return {};
    });
}

core::disproved::DisprovedCopy handed_to_run(DisprovedCopyRow row, std::size_t destination, std::size_t file)
{
    return {destination,          std::move(row.place.rel_path), file, row.finding, row.source_digest, row.found_digest,
            std::move(row.set_aside_as), row.set_aside_made, std::move(row.place.root)};
}

Result<void> forget_disproved_copies(Connection& connection, const std::vector<DisprovedPlace>& places)
{
    if (places.empty())
        return {};
    return in_transaction(connection, [&]() -> Result<void> {
        for (const auto& place : places)
            TRY(connection.execute("DELETE FROM disproved_copies WHERE root = ?1 AND rel_path = ?2", place.root,
                                   place.rel_path));
        return {};
    });
}

}  // namespace kelvarin::store

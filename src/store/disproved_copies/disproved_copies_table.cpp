#include "store/disproved_copies/disproved_copies_table.hpp"

#include <fmt/format.h>

namespace kelvarin::store {

namespace {

// One row per place. `finding` 'readBack' (`found_digest` the bytes read back) or 'sourceReadTwice'
// (the copy holds the source's first read, `source_digest`; a second read gave `found_digest`);
// digests as 16 hex digits. `set_aside_as` where a run moved the copy (below the root),
// `set_aside_made` 0 while that move is only about to be made; `set_aside_by` the run that noted it
// last (it moved the copy, or met it moved), whose end names it however that run ended.
// `root_volume` the identity of the file system the root lay on and `root_on_volume` the root below
// that volume's mount point ("" for the mount point), both NULL where the run could not tell them (and
// in rows of earlier builds).
constexpr std::string_view kProofsTable = R"SQL(
CREATE TABLE IF NOT EXISTS disproved_copies (
    root TEXT NOT NULL,
    rel_path TEXT NOT NULL,
    source_kind TEXT NOT NULL,
    source_id TEXT NOT NULL,
    source_path TEXT,
    project_id TEXT,
    finding TEXT NOT NULL,
    source_digest TEXT NOT NULL,
    found_digest TEXT NOT NULL,
    found_by TEXT NOT NULL,
    set_aside_as TEXT,
    set_aside_made INTEGER NOT NULL DEFAULT 0,
    set_aside_by TEXT,
    root_volume TEXT,
    root_on_volume TEXT,
    PRIMARY KEY (root, rel_path)
);
CREATE INDEX IF NOT EXISTS idx_disproved_copies_source ON disproved_copies(source_kind, source_id);
)SQL";

// Columns later builds added at the table's end, in the order a fresh table has them. A table an
// earlier build made gets them there, its rows without them: no run noted with a set-aside (their
// ends named theirs as they ended) and no disk (found by their root's path, or by the disk the
// catalogue records for it).
constexpr std::string_view kLaterColumns[] = {"set_aside_by", "root_volume", "root_on_volume"};
constexpr std::string_view kDiskIndex =
    "CREATE INDEX IF NOT EXISTS idx_disproved_copies_disk ON disproved_copies(root_volume, root_on_volume)";

// A failure an earlier build stored for a copy its verification read back different: its reason is
// "内容不符:源 <16 hex>,目的地 <16 hex>" (7, 16, 5 and 16 characters), its destination named by its
// place in the session's destinations. Newer sessions come later and replace an older proof of the
// same place. A record that does not read as that form is left out; nothing is written into it.
constexpr std::string_view kEarlierProofs = R"SQL(
INSERT OR REPLACE INTO disproved_copies
    (root, rel_path, source_kind, source_id, source_path, project_id, finding, source_digest, found_digest, found_by)
SELECT json_extract(s.destinations, '$[' || json_extract(f.value, '$.destIndex') || ']'),
       json_extract(f.value, '$.relPath'), 'card', s.card_id, NULL, s.project_id, 'readBack',
       substr(json_extract(f.value, '$.reason'), 8, 16), substr(json_extract(f.value, '$.reason'), 29, 16), s.id
FROM copy_sessions s,
     json_each(CASE WHEN typeof(s.failed_files) = 'text' AND json_valid(s.failed_files)
                     AND json_type(s.failed_files) = 'array' THEN s.failed_files ELSE '[]' END) f
WHERE typeof(s.id) = 'text' AND typeof(s.card_id) = 'text' AND typeof(s.project_id) = 'text'
  AND typeof(s.destinations) = 'text' AND json_valid(s.destinations)
  AND CASE WHEN json_type(f.value) = 'object' THEN
        json_type(f.value, '$.reason') = 'text' AND json_type(f.value, '$.relPath') = 'text'
        AND json_type(f.value, '$.destIndex') = 'integer'
        AND json_extract(f.value, '$.reason') GLOB '内容不符:源 ????????????????,目的地 ????????????????'
        AND json_type(s.destinations, '$[' || json_extract(f.value, '$.destIndex') || ']') = 'text'
      ELSE 0 END
ORDER BY s.started_at, s.rowid;
)SQL";

}  // namespace

Result<void> keep_disproved_copies_table(Connection& connection)
{
    const bool fresh = !TRY(has_table(connection, "disproved_copies"));
    TRY(connection.execute_batch(kProofsTable));
    for (const auto column : kLaterColumns)
        if (!TRY(has_column(connection, "disproved_copies", column)))
            TRY(connection.execute_batch(fmt::format("ALTER TABLE disproved_copies ADD COLUMN {} TEXT", column)));
    TRY(connection.execute_batch(kDiskIndex));
    if (fresh)
        TRY(connection.execute_batch(kEarlierProofs));
    return {};
}

}  // namespace kelvarin::store

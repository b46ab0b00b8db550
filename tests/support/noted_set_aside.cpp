/*
 * Builds a catalogue row for a wrong copy and stores it together with its set-aside note.
 * disproved_row only fills the row in memory; keep_set_aside_proof writes it.
 */
#include "support/noted_set_aside.hpp"

#include "core/encoding/hashing.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace kelvarin::testing {

store::DisprovedCopyRow disproved_row(store::DisprovedPlace place, std::string_view source_kind,
                                      std::string source_id, std::string source_path)
{
    store::DisprovedCopyRow row;
    row.place = std::move(place);
    row.source_kind = std::string(source_kind);
    row.source_id = std::move(source_id);
    row.source_path = std::move(source_path);
    row.project_id = "p1";
    // The digests are taken from two different texts, so the row shows a copy that does not match
    // its source.
    row.source_digest = core::xxh64("the source");
    row.found_digest = core::xxh64("read back");
    row.found_by = "earlier";
    return row;
}

void keep_set_aside_proof(store::Connection& connection, const store::DisprovedCopyRow& row,
                          const std::string& set_aside_as, std::string_view run)
{
    // The proof is recorded first because the note finds it by its place.
    ASSERT_OK(store::record_disproved_copies(connection, {row}));
    ASSERT_OK(store::note_disproved_set_aside(connection, row.place, {set_aside_as, true}, run));
}

}  // namespace kelvarin::testing

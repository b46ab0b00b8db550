#include "store/disproved_copies/disproved_copies.hpp"

#include "core/encoding/hashing.hpp"

#include <fmt/format.h>

namespace kelvarin::store {

namespace {

constexpr std::string_view kColumns =
    "root, rel_path, source_kind, source_id, source_path, project_id, finding, source_digest, found_digest, found_by, "
    "set_aside_as, set_aside_made";

Result<std::uint64_t> digest_in(const Statement& row, int column)
{
    const auto text = TRY(row.text(column));
    const auto digest = core::parse_xxh64_hex(text);
    if (!digest)
        return AppError::other(fmt::format("校验不符的副本记录损坏，已原样保留：摘要“{}”", text));
    return *digest;
}

Result<DisprovedCopyRow> read_row(const Statement& row)
{
    DisprovedCopyRow read;
    read.place = {TRY(row.text(0)), TRY(row.text(1))};
    read.source_kind = TRY(row.text(2));
    read.source_id = TRY(row.text(3));
    read.source_path = TRY(row.optional_text(4));
    read.project_id = TRY(row.optional_text(5));
    const auto finding = TRY(row.text(6));
    const auto parsed = core::disproved::parse_finding(finding);
    if (!parsed)
        return AppError::other(fmt::format("校验不符的副本记录损坏，已原样保留：结论“{}”", finding));
    read.finding = *parsed;
    read.source_digest = TRY(digest_in(row, 7));
    read.found_digest = TRY(digest_in(row, 8));
    read.found_by = TRY(row.text(9));
    read.set_aside_as = TRY(row.optional_text(10));
    read.set_aside_made = TRY(row.int64(11)) != 0;
    return read;
}

Result<std::vector<DisprovedCopyRow>> rows_where(Connection& connection, std::string_view condition,
                                                 const auto&... params)
{
    auto statement =
        TRY(connection.prepare(fmt::format("SELECT {} FROM disproved_copies WHERE {} ORDER BY rowid", kColumns, condition)));
    TRY(statement.bind_all(params...));
    std::vector<DisprovedCopyRow> rows;
    while (TRY(statement.step()))
        rows.push_back(TRY(read_row(statement)));
    return rows;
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
        for (const auto& row : rows)
            TRY(connection.execute(fmt::format("INSERT OR REPLACE INTO disproved_copies ({}) "
                                               "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)",
                                               kColumns),
                                   row.place.root, row.place.rel_path, row.source_kind, row.source_id, row.source_path,
                                   row.project_id, core::disproved::finding_text(row.finding),
                                   core::xxh64_hex(row.source_digest), core::xxh64_hex(row.found_digest), row.found_by,
                                   row.set_aside_as, row.set_aside_made ? 1 : 0));
        return {};
    });
}

Result<std::vector<DisprovedCopyRow>> disproved_copies_of_source(Connection& connection, std::string_view source_kind,
                                                                 std::string_view source_id)
{
    return rows_where(connection, "source_kind = ?1 AND source_id = ?2", source_kind, source_id);
}

Result<std::vector<DisprovedCopyRow>> disproved_copies_at(Connection& connection, std::string_view root)
{
    return rows_where(connection, "root = ?1", root);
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
    return {destination, std::move(row.place.rel_path), file, row.finding, row.source_digest, row.found_digest,
            std::move(row.set_aside_as), row.set_aside_made};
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

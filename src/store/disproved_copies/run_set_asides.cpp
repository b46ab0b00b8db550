/*
 * Turns the set-aside notes in the proofs table into sentences at the end of a run's message.
 * naming_set_asides_noted_by locks the database, gathers the run's rows through
 * set_asides_noted_by and passes them to naming_set_asides, which builds the text without touching
 * the catalogue. One unreadable row is logged and skipped, while a failure of the catalogue itself
 * stops the read; the caller's message survives both.
 */
#include "store/disproved_copies/run_set_asides.hpp"

#include "core/log.hpp"

#include <algorithm>

namespace kelvarin::store {

Result<std::vector<RunSetAside>> set_asides_noted_by(Connection& connection, std::string_view run_id)
{
    auto rows = TRY(connection.prepare("SELECT root, rel_path, set_aside_as FROM disproved_copies "
                                       "WHERE set_aside_by = ?1 AND set_aside_made = 1 AND set_aside_as IS NOT NULL "
                                       "ORDER BY rowid"));
    TRY(rows.bind_all(run_id));
    std::vector<RunSetAside> found;
    while (TRY(rows.step())) {
        // TRY returns from the lambda here, so a column that does not read ends this row's reading
        // and not the loop.
        auto read = [&]() -> Result<RunSetAside> {
            return RunSetAside{{TRY(rows.text(0)), TRY(rows.text(1))}, TRY(rows.text(2))};
        }();
        if (read.is_error()) {
            if (is_catalogue_failure(read.error()))
                return read.release_error();
            core::log_target("kelvarin_lib::store::disproved_copies")
                ->error("运行 {} 另存的校验不符副本记录无法读取，已原样保留：{}", run_id, read.error().message());
            continue;
        }
        if (!read->place.rel_path.empty() && !read->set_aside_as.empty())
            found.push_back(read.release_value());
    }
    return found;
}

std::optional<std::string> naming_set_asides(std::optional<std::string> message,
                                             const std::vector<RunSetAside>& set_asides,
                                             core::disproved::SourceWords words, std::optional<std::string_view> root)
{
    std::vector<std::string> told;
    for (const auto& [place, as] : set_asides) {
        if (root && place.root != *root)
            continue;
        auto sentence = core::disproved::set_aside_awaiting_text(place.rel_path, as, words);
        // The sentence leaves out the root, so the same file set aside alike in two destinations
        // gives equal text.
        if (std::find(told.begin(), told.end(), sentence) != told.end())
            continue;
        // With message "A" and sentences s1, s1, s2 the result is "A；s1；s2"; a missing or empty
        // message starts at s1 without a separator.
        message = message && !message->empty() ? *message + "；" + sentence : sentence;
        told.push_back(std::move(sentence));
    }
    return message;
}

std::string naming_set_asides_noted_by(const Db& db, std::string_view run_id, std::string message,
                                       core::disproved::SourceWords words)
{
    auto set_asides = [&]() -> Result<std::vector<RunSetAside>> {
        auto connection = TRY(db.lock());
        return set_asides_noted_by(*connection, run_id);
    }();
    if (set_asides.is_error()) {
        core::log_target("kelvarin_lib::store::disproved_copies")
            ->error("运行 {} 另存的校验不符副本没能读取：{}", run_id, set_asides.error().message());
        return message;
    }
    return naming_set_asides(std::move(message), *set_asides, words).value_or("");
}

}  // namespace kelvarin::store

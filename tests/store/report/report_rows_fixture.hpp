/*
 * Builds JSON task records in memory, with fixed values everywhere except where a suite needs to
 * vary them. The result of destination() is meant to be gathered into the array handed to
 * transfer_record(), which nests it in the snapshot.
 */
#pragma once
// Stored records of the task kinds whose reports are derived from them, as their writers store them:
// for the report suites, which put them straight into a catalogue.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace kelvarin::store::report {

// The kind goes into both snapshot and preview, and verify into both snapshot and plan, so the
// copies cannot disagree; destinations reach only the snapshot and items only the plan.
inline nlohmann::json transfer_record(std::string id, std::string kind, std::string verify,
                                      nlohmann::json destinations, std::optional<std::string> started,
                                      std::optional<std::string> finished, nlohmann::json items)
{
    using nlohmann::json;
    json snapshot = {{"id", id}, {"kind", kind}, {"projectId", "p1"}, {"projectName", "Film"}, {"state", "done"},
                     {"filesDone", 1}, {"filesTotal", 1}, {"bytesDone", 10}, {"bytesTotal", 10}, {"currentFile", nullptr},
                     {"destinations", destinations}, {"verify", verify}, {"message", "note"},
                     {"failed", json::array({{{"sourcePath", "/src/a"}, {"destination", "/dst"}, {"reason", "io"}}})},
                     {"createdAt", "2026-03-01T00:00:00+00:00"}};
    // These totals differ from the snapshot's, 3 files and 30 bytes against 1 and 10, so a report
    // reading the wrong part shows it.
    json preview = {{"previewId", "pv"}, {"kind", kind}, {"entries", json::array()}, {"destinations", json::array()},
                    {"filesTotal", 3}, {"bytesTotal", 30}, {"blockers", json::array()}, {"warnings", json::array()}};
    json plan = {{"asset_directories", json::object()}, {"preview", preview}, {"verify", verify}, {"project_id", "p1"},
                 {"project_name", "Film"}, {"items", items}, {"source_directories", json::array()},
                 {"roots", json::array()}};
    // An absent time is stored as an explicit null, so the key is still present.
    json record = {{"plan", plan}, {"snapshot", snapshot}, {"startedAt", started ? json(*started) : json(nullptr)},
                   {"finishedAt", finished ? json(*finished) : json(nullptr)}, {"completed", json::object()},
                   {"claimed_directories", json::object()}};
    return record;
}

// Passing nullopt gives a null verifyPassed, which stays distinct from false, a check that failed.
inline nlohmann::json destination(std::optional<bool> passed)
{
    using nlohmann::json;
    return {{"path", "/dst"}, {"label", "Dst"}, {"state", "done"}, {"bytesDone", 10}, {"bytesTotal", 10},
            {"filesDone", 1}, {"filesTotal", 1}, {"verifyPassed", passed ? json(*passed) : json(nullptr)},
            {"verifyDescription", "ok"}, {"message", nullptr}};
}

}  // namespace kelvarin::store::report

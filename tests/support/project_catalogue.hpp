/*
 * A GoogleTest fixture opens one store connection on a database inside its own temporary
 * directory, for derived suites to fill and query. A case sets the fields it cares about in a row
 * struct and passes it to the matching add method, which binds them by position to a fixed INSERT.
 * The shoot date, preset and card columns are literals in the SQL, the same for every row.
 */
#pragma once
// A real catalogue in a fresh temp directory with the project rows and card-copy sessions the
// project suites insert: each row names only what a case is about, the rest takes plain values.

#include "store/catalogue/db.hpp"
#include "support/test_support.hpp"

#include <optional>
#include <string>

namespace kelvarin::testing {

struct ProjectRow {
    // Also decides the root path: "p1" is stored with "/projects/p1".
    std::string id = {};
    std::string name = "项目";
    std::string created_at = "2026-01-01T09:00:00+08:00";
    std::optional<std::string> recycled_at = std::nullopt;
    std::string status = "active";
    std::int64_t total_bytes = 0;
    std::int64_t total_files = 0;
    std::optional<std::string> archive_path = std::nullopt;
};

struct SessionRow {
    std::string id = {};
    std::string project_id = {};
    std::string camera_slot = "A";
    std::string status = "done";
    // The defaults do not follow one another: a case with an unfinished session clears this and
    // `verify_result` as well as changing `status`.
    std::optional<std::string> finished_at = "2026-01-02T10:00:00+08:00";
    std::int64_t total_bytes = 0;
    std::string verify_mode = "full";
    std::optional<std::string> verify_result = "passed";
    std::string destinations = "[\"/work/a\"]";
    std::optional<std::string> failed_files = std::nullopt;
    std::string started_at = "2026-01-02T09:00:00+08:00";
};

class ProjectCatalogue : public ::testing::Test {
protected:
    ProjectCatalogue() : connection_(store::init_db(dir_ / "data").value()) {}

    store::Connection& db() { return connection_; }
    const TempDir& dir() const { return dir_; }

    void add_project(const ProjectRow& row)
    {
        // The arguments follow the ?n numbers, not the order of the struct's fields, so a new
        // column needs both lists changed together.
        ASSERT_OK(connection_.execute(
            "INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, status, "
            "total_bytes, total_files, created_at, archive_path, recycled_at) "
            "VALUES (?1, ?2, '2026-01-01', ?3, 'builtin-video', '视频', 'video', ?4, ?5, ?6, ?7, ?8, ?9)",
            row.id, row.name, "/projects/" + row.id, row.status, row.total_bytes, row.total_files, row.created_at,
            row.archive_path, row.recycled_at));
    }

    void add_session(const SessionRow& row)
    {
        ASSERT_OK(connection_.execute(
            "INSERT INTO copy_sessions (id, project_id, card_id, card_label, camera_slot, started_at, finished_at, "
            "total_bytes, verify_mode, verify_result, destinations, failed_files, status) "
            "VALUES (?1, ?2, 'card', 'A001', ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
            row.id, row.project_id, row.camera_slot, row.started_at, row.finished_at, row.total_bytes,
            row.verify_mode, row.verify_result, row.destinations, row.failed_files, row.status));
    }

private:
    TempDir dir_;   // before the connection, which opens a file inside it
    // Members are destroyed in reverse order, so the connection goes before the directory holding
    // its file.
    store::Connection connection_;
};

}  // namespace kelvarin::testing

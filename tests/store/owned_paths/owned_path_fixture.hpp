#pragma once
// A real catalogue in a fresh temp directory, with the rows the owned-path suites need: projects,
// card-copy sessions, NAS tasks and registry rows. Paths live under `base()`, the canonical form
// of the temp directory, so that the normalised paths the registry stores equal them as written.

#include "store/catalogue/db.hpp"
#include "store/store_test_support.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace kelvarin::testing {

class OwnedPathCatalogue : public ::testing::Test {
protected:
    OwnedPathCatalogue()
        : base_(std::filesystem::canonical(dir_.path())),
          connection_(store::init_db(dir_ / "data").value())
    {
    }

    const std::filesystem::path& base() const { return base_; }
    std::string at(std::string_view rel) const { return (base_ / rel).native(); }
    store::Connection& db() { return connection_; }

    void add_project(const std::string& id, const std::string& root_path,
                     const std::optional<std::string>& archive_path = std::nullopt, int registry_version = 1)
    {
        ASSERT_OK(connection_.execute(
            "INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, created_at, "
            "archive_path, ownership_registry_version) "
            "VALUES (?1, ?1, '2026-01-01', ?2, 'p', 'p', 'video', 't', ?3, ?4)",
            id, root_path, archive_path, registry_version));
    }

    void add_session(const std::string& id, const std::string& project_id, const std::string& destinations,
                     const std::string& status = "done")
    {
        ASSERT_OK(connection_.execute(
            "INSERT INTO copy_sessions (id, project_id, card_id, card_label, camera_slot, started_at, verify_mode, "
            "destinations, status) VALUES (?1, ?2, 'card', 'A001', 'A', 't', 'full', ?3, ?4)",
            id, project_id, destinations, status));
    }

    void add_nas_task(const std::string& attempt_id, const std::string& project_id, const std::string& target,
                      const std::string& state)
    {
        ASSERT_OK(connection_.execute(
            "INSERT INTO network_archive_tasks (attempt_id, project_id, root_id, target_path, plan_json, "
            "plan_sha256, state) VALUES (?1, ?2, ?1, ?3, '{}', 'x', ?4)",
            attempt_id, project_id, target, state));
    }

    // A registry row written directly, as an earlier run or an older build left it.
    void add_registry_row(const std::string& project_id, const std::string& role, const std::string& path,
                          const std::optional<std::string>& volume_id, const std::string& state,
                          const std::optional<std::string>& token = std::nullopt, int confirmed_absent = 0)
    {
        ASSERT_OK(connection_.execute(
            "INSERT INTO owned_paths (project_id, role, path, volume_id, state, claim_token, confirmed_absent) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
            project_id, role, path, volume_id, state, token, confirmed_absent));
    }

    std::vector<std::string> registry()
    {
        return rows(connection_, "SELECT project_id, role, path, volume_id, state, claim_token, confirmed_absent "
                                 "FROM owned_paths ORDER BY path");
    }

private:
    TempDir dir_;
    std::filesystem::path base_;
    store::Connection connection_;
};

}  // namespace kelvarin::testing

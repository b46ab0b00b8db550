#pragma once
// Real directories in a fresh temp directory for the ownership suites, with owners, a volume
// resolver that answers a settable identity and counts its calls, and helpers that write marker
// and snapshot files the way the application (or an older version) left them.

#include "core/ownership/directory_claim.hpp"
#include "core/ownership/owner_identity.hpp"
#include "core/ownership/owner_marker_files.hpp"
#include "support/pinned_directory_fixture.hpp"

#include <filesystem>
#include <string>

namespace kelvarin::testing {

class OwnershipTest : public ::testing::Test {
protected:
    OwnershipTest() : base_(std::filesystem::canonical(dir_.path())) {}

    const std::filesystem::path& base() const { return base_; }
    std::filesystem::path at(std::string_view rel) const { return base_ / std::string(rel); }

    static core::ProjectOwner root_owner(std::string project = "p1", std::string root_id = kRootId)
    {
        return core::ProjectOwner::project_root(std::move(project), std::move(root_id));
    }

    // Writes `owner` as the marker `marker` (".kelvarin/…") of `dir`, as a finished install
    // leaves it.
    void put_marker(const std::filesystem::path& dir, std::string_view marker, const core::ProjectOwner& owner)
    {
        std::filesystem::create_directories(dir / ".kelvarin");
        write_file(dir / std::string(marker), core::owner_marker_bytes(owner).value());
    }

    bool has(const std::filesystem::path& dir, std::string_view rel) const
    {
        return std::filesystem::exists(std::filesystem::symlink_status(dir / std::string(rel)));
    }

    std::string volume_ = "VOL";
    int volume_lookups_ = 0;
    core::VolumeIdentityResolver volumes_ = [this](const std::filesystem::path&, std::string_view) -> Result<std::string> {
        ++volume_lookups_;
        return volume_;
    };

private:
    TempDir dir_;
    std::filesystem::path base_;
};

}  // namespace kelvarin::testing

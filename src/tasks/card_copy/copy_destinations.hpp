#pragma once
// Where each planned file of a card copy goes below every destination root: the route folder
// (with the roll, or a folder of the card's own), the card's layout kept or flattened by scope,
// and stable unique names for flattened files.

#include "core/media/ingest_routing.hpp"
#include "core/pipeline/copy_plan.hpp"
#include "platform/volumes/disk_facts.hpp"
#include "platform/volumes/media_roots.hpp"
#include "result.hpp"
#include "tasks/card_copy/copy_job.hpp"
#include "tasks/card_copy/copy_request.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::tasks {

// The name of the disk a destination lies on: the volume below a media root; else the file
// system's label of the mount that holds it, or that mount's folder name; "" for an unlabelled
// system disk. Reads only the mount table and the kernel's device records, never the disk itself.
std::string disk_name(const std::filesystem::path& path,
                      const platform::MediaRoots& media = platform::system_media_roots(),
                      const platform::DiskFacts& facts = platform::system_disk_facts());

// The same name, with the mount point that names the disk in a sentence where it has no name of
// its own (an unlabelled system disk; "" otherwise, or when the mount table cannot be read): the
// mount table is read once for both.
struct DiskNaming {
    std::string name;
    std::string mount_point;
};
DiskNaming disk_naming(const std::filesystem::path& path,
                       const platform::MediaRoots& media = platform::system_media_roots(),
                       const platform::DiskFacts& facts = platform::system_disk_facts());

// The folder at `path` as a destination: shown by `core::device::disk_label`, its disk named by
// `disk_naming`.
DestSpec destination_spec(const std::filesystem::path& path);

// The route's roll folder; for a route without rolls and a scope that keeps the card's layout, a
// folder "CARD_<hash of the card id>" so two cards never mix; else the route folder itself.
std::string destination_route_directory(const core::routing::Route& route, std::string_view roll, MediaScope scope,
                                        std::string_view card_id);

// The card path below `dir`, or only the file name for the flattening scopes.
Result<std::string> destination_relative_path(std::string_view dir, std::string_view relative_path, MediaScope scope);

// Renames every flattened file "stem__<hash>.ext" (hash of the card path, with the card id where
// no roll folder separates cards; "-1", "-2" … on a case-insensitive clash), the same on every
// plan of the same card. `flattened[i]` is true when file i's route has no roll folder.
Result<void> disambiguate_flattened_destinations(core::pipeline::PlannedFiles& files, MediaScope scope,
                                                 const std::vector<bool>& flattened, std::string_view card_id);

}  // namespace kelvarin::tasks

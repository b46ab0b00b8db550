#pragma once
// Exclusive publish: on a volume that cannot rename without replacing, the final file is
// created exclusively under its final name and written in place, between a transaction record
// and a state attribute that make an interruption recognisable. Once the final file exists the
// writer never deletes it.

#include "core/fs/new_file_creation.hpp"
#include "core/pipeline/writers/exclusive_state.hpp"
#include "core/pipeline/stream/stream_context.hpp"
#include "platform/run_fence.hpp"
#include "platform/unique_fd.hpp"

namespace kelvarin::core::pipeline {

struct ExclusivePublishFile {
    std::filesystem::path root;
    std::filesystem::path final_path;
    std::filesystem::path record_path;
    std::string token;
    FileIdentity record_identity;
    std::uint64_t expected_size = 0;
    platform::UniqueFd writing;

    ExclusivePublishState state(ExclusivePublishPhase phase) const;
    Result<void> sync_final_parent() const;
    // Opens the final file afresh twice and proves it is this copy's file in the expected phase.
    Result<platform::UniqueFd> open_and_validate_final(bool expect_complete) const;
};

// Writes the record into the run's scope folder (which must be there), creates the final file
// (its missing folders made or refused as `missing` says) and marks it "writing". A folder found
// missing on either way was removed under the run: the vanished-folder failure. `in_place` is told
// the file, part-written, once it is made: a give-up while the record is written (or its folders
// made) leaves no final file to name, only the record in the run's scope.
Result<ExclusivePublishFile> begin_exclusive_publish(const std::filesystem::path& root,
                                                     const std::filesystem::path& final_path,
                                                     const std::string& relative, std::uint64_t expected_size,
                                                     const StreamContext& context, MissingFolders missing,
                                                     platform::WritingInPlace& in_place);

}  // namespace kelvarin::core::pipeline

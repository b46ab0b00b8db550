#pragma once
// The identities one NAS archive attempt is bound to. The stored plan, the journal records in
// the archive root and the parent anchor beside it all carry the same binding, so a run can
// prove that what it finds on the share was written for this very attempt.

#include "core/encoding/json.hpp"
#include "core/encoding/uuid.hpp"
#include "result.hpp"

#include <string>

namespace kelvarin::core::nas {

struct JournalBinding {
    Uuid project_id = Uuid::nil();
    Uuid source_root_id = Uuid::nil();
    Uuid archive_root_id = Uuid::nil();
    std::string target_volume_id;
    Uuid attempt_id = Uuid::nil();

    bool operator==(const JournalBinding&) const = default;

    // No nil UUID, and a target volume identity that is not blank and at most 4096 bytes.
    bool is_well_formed() const;

    // {projectId, sourceRootId, archiveRootId, targetVolumeId, attemptId} in that order.
    OrderedJson to_json() const;
    // That object with exactly those keys, or the array of the five values.
    static Result<JournalBinding> from_json(const Json& value);
};

// A UUID field as text in any form the UUID reader accepts.
Result<Uuid> read_uuid(const Json& value);

}  // namespace kelvarin::core::nas

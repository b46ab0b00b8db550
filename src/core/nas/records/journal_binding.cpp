/*
 * Turns a binding into JSON and back, and judges separately whether its values are usable. Reading
 * checks shape and types and stops at the first field that fails; is_well_formed is a separate
 * step that from_json does not take.
 */
#include "core/nas/records/journal_binding.hpp"

#include "core/encoding/blank_text.hpp"
#include "core/nas/records/strict_record.hpp"

namespace kelvarin::core::nas {

namespace {

constexpr std::size_t kMaxVolumeIdBytes = 4096;

}  // namespace

bool JournalBinding::is_well_formed() const
{
    // The limit counts bytes, not characters, and is inclusive: 4096 bytes pass, 4097 do not. A
    // default-constructed binding fails at its nil project id.
    return !project_id.is_nil() && !source_root_id.is_nil() && !archive_root_id.is_nil() && !attempt_id.is_nil()
        && !is_blank_text(target_volume_id) && target_volume_id.size() <= kMaxVolumeIdBytes;
}

OrderedJson JournalBinding::to_json() const
{
    OrderedJson json = OrderedJson::object();
    json["projectId"] = project_id.hyphenated();
    json["sourceRootId"] = source_root_id.hyphenated();
    json["archiveRootId"] = archive_root_id.hyphenated();
    json["targetVolumeId"] = target_volume_id;
    json["attemptId"] = attempt_id.hyphenated();
    return json;
}

Result<Uuid> read_uuid(const Json& value)
{
    auto text = TRY(read_json_as<std::string>(value));
    auto parsed = Uuid::parse(text);
    // The parser's own error is dropped for one that quotes the offending text.
    if (parsed.is_error())
        return AppError::json("invalid UUID `" + text + "`");
    return parsed.value();
}

Result<JournalBinding> JournalBinding::from_json(const Json& value)
{
    auto record = TRY(StrictRecord::of(value, "struct JournalBinding",
                                       {"projectId", "sourceRootId", "archiveRootId", "targetVolumeId", "attemptId"}));
    JournalBinding binding;
    // The inner TRY yields a pointer into `value` or the missing-field error, the outer one the
    // parsed UUID.
    binding.project_id = TRY(read_uuid(*TRY(record.required(0))));
    binding.source_root_id = TRY(read_uuid(*TRY(record.required(1))));
    binding.archive_root_id = TRY(read_uuid(*TRY(record.required(2))));
    binding.target_volume_id = TRY(required_as<std::string>(record, 3));
    binding.attempt_id = TRY(read_uuid(*TRY(record.required(4))));
    return binding;
}

}  // namespace kelvarin::core::nas

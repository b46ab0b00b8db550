/*
 * Stores a directory's device and inode as compact JSON text and reads them back as unsigned
 * 64-bit numbers.
 */
#include "core/nas/records/opened_directory_identity.hpp"

#include "core/encoding/json.hpp"
#include "core/nas/records/strict_record.hpp"

namespace kelvarin::core::nas {

std::string OpenedDirectoryIdentity::to_text() const
{
    OrderedJson json = OrderedJson::object();
    json["device"] = device;
    json["inode"] = inode;
    return to_compact_json(json);
}

Result<OpenedDirectoryIdentity> OpenedDirectoryIdentity::parse(std::string_view text)
{
    auto json = TRY(parse_json_strict(text));
    // The record keeps pointers into `json`, so the parsed value has to stay a named local until
    // both fields are read.
    auto record = TRY(StrictRecord::of(json, "struct OpenedDirectoryIdentity", {"device", "inode"}));
    return OpenedDirectoryIdentity{TRY(required_as<std::uint64_t>(record, 0)),
                                   TRY(required_as<std::uint64_t>(record, 1))};
}

}  // namespace kelvarin::core::nas

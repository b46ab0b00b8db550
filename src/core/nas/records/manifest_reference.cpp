/*
 * Stores a manifest reference as compact JSON and reads it back through a strict record, which
 * checks keys and types but not the form of the digest.
 */
#include "core/nas/records/manifest_reference.hpp"

#include "core/nas/records/strict_record.hpp"

namespace kelvarin::core::nas {

OrderedJson ManifestReference::to_json() const
{
    OrderedJson json = OrderedJson::object();
    json["relativePath"] = relative_path;
    json["sha256"] = sha256;
    json["fileCount"] = file_count;
    json["totalBytes"] = total_bytes;
    return json;
}

Result<ManifestReference> ManifestReference::from_json(const Json& value)
{
    auto record = TRY(StrictRecord::of(value, "struct ManifestReference",
                                       {"relativePath", "sha256", "fileCount", "totalBytes"}));
    // Filled by position, so the key list must follow the struct's declaration order: swapping the
    // two counts would still compile. Braces evaluate left to right, so the first bad field is the
    // one reported.
    return ManifestReference{TRY(required_as<std::string>(record, 0)), TRY(required_as<std::string>(record, 1)),
                             TRY(required_as<std::uint64_t>(record, 2)), TRY(required_as<std::uint64_t>(record, 3))};
}

std::string ManifestReference::to_text() const { return to_compact_json(to_json()); }

Result<ManifestReference> ManifestReference::parse(std::string_view text)
{
    return from_json(TRY(parse_json_strict(text)));
}

}  // namespace kelvarin::core::nas

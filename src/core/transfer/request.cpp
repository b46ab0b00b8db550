/*
 * Reads a JSON value into a TransferRequest. field() hides whether the value came as an object or
 * an array, so read_transfer_request checks the shape once and then reads the same seven fields
 * either way. The first field that cannot be read ends the reading with its error, and an optional
 * field left out keeps the struct's default.
 */
#include "core/transfer/request.hpp"

#include <fmt/format.h>

namespace kelvarin::core::transfer {

namespace {

// The array form follows this order and the indices 0 to 6 used below count on it, so moving a
// name changes what both forms read.
constexpr std::string_view kFields[] = {
    "sources", "destinations", "verify", "projectId", "splitFolders", "assignments", "assetDirectories",
};
constexpr std::size_t kRequiredPositions = 4;   // up to projectId, which may be null there

Result<std::vector<std::string>> read_paths(const Json& value)
{
    if (!value.is_array())
        return AppError::json("invalid type: " + describe_json_value(value) + ", expected a sequence");
    std::vector<std::string> paths;
    for (const auto& path : value)
        paths.push_back(TRY(read_json_as<std::string>(path)));
    return paths;
}

// The value of field `index` (by key or by position), or null when it is not given.
const Json* field(const Json& value, std::size_t index)
{
    // The result points into `value` and is good only as long as `value` is. A key given as null
    // still yields a pointer: null for `sources` is then refused by read_paths, while `projectId`
    // is tested for null by its reader.
    if (value.is_object()) {
        auto it = value.find(std::string(kFields[index]));
        return it == value.end() ? nullptr : &*it;
    }
    return index < value.size() ? &value[index] : nullptr;
}

}  // namespace

Result<TransferRequest> read_transfer_request(const Json& value)
{
    if (value.is_array()) {
        const auto expected = fmt::format("struct TransferRequest with {} elements", std::size(kFields));
        // The positions up to `verify` are reported together: no shorter array can be read.
        if (value.size() < kRequiredPositions)
            return AppError::json(fmt::format("invalid length {}, expected {}", std::max<std::size_t>(value.size(), 2),
                                              expected));
        if (value.size() > std::size(kFields))
            return AppError::json(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    } else if (!value.is_object()) {
        return AppError::json("invalid type: " + describe_json_value(value) + ", expected struct TransferRequest");
    }

    TransferRequest request;
    if (const Json* sources = field(value, 0))
        request.sources = TRY(read_paths(*sources));
    if (const Json* destinations = field(value, 1))
        request.destinations = TRY(read_paths(*destinations));
    const Json* verify = field(value, 2);
    // Only an object can lack it, since the length check has already refused arrays that end
    // before it. The text is not compared with the known modes here.
    if (!verify)
        return AppError::json("missing field `verify`");
    request.verify = TRY(read_json_as<std::string>(*verify));
    if (const Json* project = field(value, 3); project && !project->is_null())
        request.project_id = TRY(read_json_as<std::string>(*project));
    if (const Json* split = field(value, 4))
        request.split_folders = TRY(read_json_as<bool>(*split));
    if (const Json* assignments = field(value, 5))
        request.assignments = TRY(assets::read_asset_assignments(*assignments));
    if (const Json* directories = field(value, 6))
        request.asset_directories = TRY(assets::read_asset_directories(*directories));
    return request;
}

}  // namespace kelvarin::core::transfer

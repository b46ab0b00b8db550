/*
 * Maps a JSON object or array onto a fixed field list, so that callers fetch values by index.
 * StrictRecord::of settles the shape first and refuses unknown keys; absent fields surface later,
 * when an accessor asks for them. The record copies no values: it points into the JSON it was
 * given, which must outlive it.
 */
#include "core/nas/records/strict_record.hpp"

#include <fmt/format.h>

namespace kelvarin::core::nas {

namespace {

// One field gives "`a`", several give "one of `a`, `b`".
std::string accepted_list(const std::vector<std::string_view>& fields)
{
    std::string text = fields.size() == 1 ? "" : "one of ";
    for (std::size_t i = 0; i < fields.size(); ++i)
        text += fmt::format("{}`{}`", i == 0 ? "" : ", ", fields[i]);
    return text;
}

}  // namespace

Result<StrictRecord> StrictRecord::of(const Json& value, std::string_view type_name,
                                      std::initializer_list<std::string_view> field_list)
{
    // The views are copied out of the initializer list, but the characters are not, so the names
    // must outlive the record; callers here pass literals.
    std::vector<std::string_view> fields(field_list);
    // nullptr marks an absent field, which keeps it distinct from a field holding JSON null.
    std::vector<const Json*> values(fields.size(), nullptr);
    if (value.is_array()) {
        // The array form has no names to match, so its length must be exact, optional fields
        // included.
        if (value.size() != fields.size())
            return AppError::json(fmt::format("invalid length {}, expected {} with {} elements", value.size(),
                                              type_name, fields.size()));
        for (std::size_t i = 0; i < fields.size(); ++i)
            values[i] = &value[i];
        return StrictRecord(std::move(fields), std::move(values));
    }
    if (!value.is_object())
        return AppError::json(fmt::format("invalid type: {}, expected {}", describe_json_value(value), type_name));
    for (const auto& [key, item] : value.items()) {
        std::size_t i = 0;
        while (i < fields.size() && fields[i] != key)
            ++i;
        if (i == fields.size())
            return AppError::json(fmt::format("unknown field `{}`, expected {}", key, accepted_list(fields)));
        values[i] = &item;
    }
    // Missing keys are no error yet, as this function does not know which fields are optional.
    return StrictRecord(std::move(fields), std::move(values));
}

Result<const Json*> StrictRecord::required(std::size_t index) const
{
    // A JSON null counts as present here and is left to the caller's type check.
    if (values_[index] == nullptr)
        return AppError::json(fmt::format("missing field `{}`", fields_[index]));
    return values_[index];
}

const Json* StrictRecord::optional(std::size_t index) const
{
    const Json* value = values_[index];
    return value == nullptr || value->is_null() ? nullptr : value;
}

const Json* StrictRecord::present(std::size_t index) const { return values_[index]; }

Result<void> read_unit_variant(const Json& value, std::string_view name)
{
    std::string found;
    if (value.is_string()) {
        found = value.get<std::string>();
    } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
        found = value.begin().key();
    } else {
        return AppError::json(
            fmt::format("invalid type: {}, expected enum with the variant `{}`", describe_json_value(value), name));
    }
    if (found != name)
        return AppError::json(fmt::format("unknown variant `{}`, expected `{}`", found, name));
    return {};
}

bool is_lower_sha256_hex(std::string_view text)
{
    // With the length and lower case both fixed, equal digests have equal text and can be compared
    // as strings.
    if (text.size() != 64)
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

}  // namespace kelvarin::core::nas

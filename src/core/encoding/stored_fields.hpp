#pragma once
// Typed reading of one stored record inside a parsed document: the record may be an object or
// an array of all its fields in declaration order; a field given twice is refused; unknown keys
// are skipped. Values are read where they stand in the document, without copying subtrees, so
// large records (thousands of planned files) read in one pass.

#include "core/encoding/record_field_reader.hpp"
#include "core/encoding/wide_json.hpp"
#include "result.hpp"

#include <span>
#include <string>
#include <string_view>

namespace kelvarin::core {

class StoredFields : public RecordFieldReader {
public:
    // `what` names the record in type errors ("struct Receipt"); `fields` lists its keys in
    // declaration order, which is also the order of the array form.
    static Result<StoredFields> of(const JsonDocument& document, const Json& value, std::string_view what,
                                   std::span<const std::string_view> fields);

    // A required list.
    Result<const Json*> required_array(std::string_view key) const;
    // A map that reads as empty when missing (nullptr); a present value must be an object.
    Result<const Json*> defaulted_object(std::string_view key) const;
    // A list that reads as empty when missing (nullptr); a present value must be an array.
    Result<const Json*> defaulted_array(std::string_view key) const;

private:
    using RecordFieldReader::RecordFieldReader;
};

// "invalid type: {found}, expected a sequence" unless `value` is an array.
Result<void> require_json_array(const Json& value);
// "invalid type: {found}, expected a map" unless `value` is an object.
Result<void> require_json_object(const Json& value);

}  // namespace kelvarin::core

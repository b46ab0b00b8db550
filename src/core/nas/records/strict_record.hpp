#pragma once
// Reading of the NAS archive's own records (plan, journal, markers, claim, receipt). Their
// integrity is proven on every read, so a record holds exactly its fields: a key the type does
// not list is refused, as is a missing required key. In place of an object the values may be
// given as an array in field order, the compact form other tools of the format emit.

#include "core/encoding/json.hpp"
#include "result.hpp"

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::core::nas {

class StrictRecord {
public:
    // `fields` in declaration order; `type_name` as it appears in the reader's texts
    // ("struct NetworkPlan"). Unknown keys are refused before missing ones, as the reader
    // meets them.
    static Result<StrictRecord> of(const Json& value, std::string_view type_name,
                                   std::initializer_list<std::string_view> fields);

    // The value of field `index`; "missing field `{}`" when it is absent.
    Result<const Json*> required(std::size_t index) const;
    // The value of field `index`, or nullptr when it is absent or null.
    const Json* optional(std::size_t index) const;
    // The value of field `index` exactly as given (absent → nullptr; null stays null).
    const Json* present(std::size_t index) const;

private:
    StrictRecord(std::vector<std::string_view> fields, std::vector<const Json*> values)
        : fields_(std::move(fields)), values_(std::move(values)) {}
    std::vector<std::string_view> fields_;
    std::vector<const Json*> values_;
};

// Reads a field through `read_json_as<T>`.
template <typename T>
Result<T> required_as(const StrictRecord& record, std::size_t index)
{
    return read_json_as<T>(*TRY(record.required(index)));
}

// A one-value enumeration: the string `name`, or the object {name: null}.
Result<void> read_unit_variant(const Json& value, std::string_view name);

// A lower-case hexadecimal SHA-256 text: exactly 64 of 0-9 and a-f.
bool is_lower_sha256_hex(std::string_view text);

}  // namespace kelvarin::core::nas

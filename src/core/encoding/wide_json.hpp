#pragma once
// JSON for records that hold integers wider than 64 bits (file times in nanoseconds) and maps
// whose keys may repeat.
//
// The general reader turns an integer beyond 64 bits into a double, which silently changes its
// value; here such an integer keeps its decimal digits (as a binary value, a kind no JSON text
// can produce, so it cannot be confused with a string) and `read_json_u128` reads them exactly.
// The compact writer puts those digits back as a bare number, so the value round-trips.
//
// Repeated keys are not refused while parsing: a record's map keeps the later member, while a
// record's own fields must not repeat. Each object's repeated keys are listed so that the field
// reader of a record can refuse them.

#include "core/encoding/json.hpp"
#include "core/encoding/json_sink.hpp"
#include "result.hpp"

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace kelvarin::core {

struct JsonDocument {
    Json root;
    // Keys that occurred more than once, per object (keyed by the object's storage).
    std::map<const Json::object_t*, std::set<std::string>> repeated_keys;

    // The first of `keys` that occurred more than once in `object`, if any.
    std::optional<std::string> first_repeated(const Json& object, std::span<const std::string_view> keys) const;
};

// One JSON value, then only white space; at most 127 nested arrays and objects ("recursion
// limit exceeded"); syntax errors as the JSON library words them.
Result<JsonDocument> parse_json_document(std::string_view text);

// A non-negative integer of up to 128 bits as a JSON value: a plain number when it fits 64
// bits, else its decimal digits kept for `to_compact_json_wide`.
OrderedJson json_u128(unsigned __int128 value);

// Reads a JSON integer of up to 128 bits exactly: "number out of range" for a negative or larger
// value, "invalid number" for anything that is not an integer.
Result<unsigned __int128> read_json_u128(const Json& value);

// Compact text like `to_compact_json`, with wide integers written as bare decimal numbers.
std::string to_compact_json_wide(const OrderedJson& value);

// Writes what the calls describe as `to_compact_json_wide` writes the value they describe, straight
// onto the end of `out`.
class CompactJsonWriter final : public JsonSink {
public:
    explicit CompactJsonWriter(std::string& out);

    void begin_object() override;
    void end_object() override;
    void begin_array() override;
    void end_array() override;
    void key(std::string_view name) override;
    void text(std::string_view value) override;
    void number(std::uint64_t value) override;
    void boolean(bool value) override;
    void null() override;
    void value(const OrderedJson& value) override;
    // A value already written as compact JSON text.
    void raw(std::string_view json_text);

private:
    using Serializer = nlohmann::detail::serializer<OrderedJson>;

    // Puts the comma due before the next member or element.
    void separate();
    void write_text(std::string_view text);

    std::string& out_;
    // One serializer writes every scalar that needs it: made afresh per scalar (as `dump` does),
    // it would cost an allocation and a locale look-up for each of the hundreds of thousands of
    // values a large transfer record holds.
    Serializer scalars_;
    // Per open container, whether it holds anything yet.
    std::vector<bool> filled_;
    bool after_key_ = false;
};

// The compact text of what `write` describes of `value`.
template <typename Value>
std::string compact_json_text(void (*write)(JsonSink&, const Value&), const Value& value)
{
    std::string text;
    CompactJsonWriter out(text);
    write(out, value);
    return text;
}

// Decimal digits of a 128-bit value.
std::string u128_decimal(unsigned __int128 value);

}  // namespace kelvarin::core

/*
 * Carries integers of up to 128 bits through JSON without rounding. On the way in, parser events
 * build a tree in which a too-wide integer is a binary value holding its digits under a private
 * subtype, and repeated keys are noted beside the tree. On the way out, a streaming writer
 * recognises that subtype and prints the digits bare. The writer's begin, key, value and end calls
 * must be balanced and in JSON order, because its comma placement rests on the state they leave
 * behind.
 */
#include "core/encoding/wide_json.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvarin::core {

namespace {

// Compared with the number of containers already open, so the 127th nested container is accepted
// and the 128th refused.
constexpr int kMaxWideJsonDepth = 127;
// Marks a binary value as the decimal digits of an integer too wide for 64 bits.
constexpr std::uint8_t kWideIntegerSubtype = 0x57;

bool all_digits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Builds the document from the parser's events, keeping wide integers and noting repeated keys.
class DocumentBuilder : public nlohmann::json_sax<Json> {
public:
    explicit DocumentBuilder(JsonDocument& document) : document_(document) {}

    std::optional<std::string> refusal;

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool value) override { return put(Json(value)); }
    bool number_integer(number_integer_t value) override { return put(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return put(Json(value)); }
    bool number_float(number_float_t value, const string_t& text) override
    {
        // The parser reports an integer that does not fit 64 bits as a float and passes its
        // literal along. Digits alone mean such an integer, for example 18446744073709551616; 1.5
        // and 1e3 fail the test and stay doubles.
        if (all_digits(text))
            return put(Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kWideIntegerSubtype));
        return put(Json(value));
    }
    bool string(string_t& value) override { return put(Json(std::move(value))); }
    bool binary(binary_t& value) override { return put(Json::binary(std::move(value))); }

    bool start_object(std::size_t) override { return open(Json::object()); }
    bool key(string_t& key) override
    {
        Json& object = *stack_.back();
        // The member of an earlier occurrence is already in the object, so finding the key means
        // it is repeated. The name then waits in key_ for the value event that follows; a nested
        // object may overwrite it, since the container itself is placed as soon as it opens.
        if (object.contains(key))
            document_.repeated_keys[object.get_ptr<const Json::object_t*>()].insert(key);
        key_ = std::move(key);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override
    {
        // Anything after the one value is worded as stored-record readers word it.
        const std::string what = error.what();
        refusal = what.find("; expected end of input") != std::string::npos ? "trailing characters" : what;
        return false;
    }

private:
    // Places a value in the open container (or as the root) and answers where it now lives.
    Json* place(Json value) { return place_value(document_.root, stack_, key_, std::move(value)); }
    bool put(Json value)
    {
        place(std::move(value));
        return true;
    }
    bool open(Json container)
    {
        // Returning false stops the parser without a parse_error event, so the reason has to be
        // stored here.
        if (static_cast<int>(stack_.size()) >= kMaxWideJsonDepth) {
            refusal = "recursion limit exceeded";
            return false;
        }
        stack_.push_back(place(std::move(container)));
        return true;
    }
    bool close()
    {
        stack_.pop_back();
        return true;
    }

    JsonDocument& document_;
    // The open containers, outermost first, as pointers into the tree. They stay valid because a
    // container receives no further element while one of its children is open.
    std::vector<Json*> stack_;
    std::string key_;
};

// A text of plain printable ASCII (no quote, backslash or control character) stands in JSON as it
// is; anything else (escapes, other scripts, bytes that are not UTF-8) is written by the
// serializer, which escapes and replaces exactly as `dump` does. Most keys and paths are plain.
bool stands_as_is(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
    });
}

}  // namespace

std::optional<std::string> JsonDocument::first_repeated(const Json& object, std::span<const std::string_view> keys) const
{
    // Lookup goes by the address of the object's storage, so `object` must be the one inside this
    // document; a copy has storage of its own and is not found. A value that is not an object
    // gives a null pointer and no repeated key.
    const auto* storage = object.get_ptr<const Json::object_t*>();
    if (!storage)
        return std::nullopt;
    auto found = repeated_keys.find(storage);
    if (found == repeated_keys.end())
        return std::nullopt;
    for (auto key : keys)
        if (found->second.contains(std::string(key)))
            return std::string(key);
    return std::nullopt;
}

Result<JsonDocument> parse_json_document(std::string_view text)
{
    JsonDocument document;
    DocumentBuilder builder(document);
    bool parsed = false;
    try {
        parsed = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, /*strict=*/true);
    } catch (const Json::exception& e) {
        return AppError::json(e.what());
    }
    // A false result comes from an event handler that stopped the parse; its stored reason becomes
    // the error text.
    if (!parsed)
        return AppError::json(builder.refusal.value_or("invalid JSON"));
    return document;
}

std::string u128_decimal(unsigned __int128 value)
{
    // The loop below would leave zero as an empty string.
    if (value == 0)
        return "0";
    std::string digits;
    while (value != 0) {
        digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    }
    // The remainders come out lowest digit first: 305 is collected as "503" and turned round here.
    std::reverse(digits.begin(), digits.end());
    return digits;
}

OrderedJson json_u128(unsigned __int128 value)
{
    // 18446744073709551615 is still a plain number; one more becomes a 20-digit binary value.
    if (value <= std::numeric_limits<std::uint64_t>::max())
        return OrderedJson(static_cast<std::uint64_t>(value));
    const auto digits = u128_decimal(value);
    return OrderedJson::binary(std::vector<std::uint8_t>(digits.begin(), digits.end()), kWideIntegerSubtype);
}

Result<unsigned __int128> read_json_u128(const Json& value)
{
    if (value.is_number_unsigned())
        return static_cast<unsigned __int128>(value.get<std::uint64_t>());
    // This test is also true for unsigned numbers, so it must come second. What reaches it is a
    // signed value, which the parser makes only from a literal with a minus sign.
    if (value.is_number_integer())
        return AppError::json("number out of range");
    if (value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kWideIntegerSubtype) {
        const auto& digits = value.get_binary();
        if (digits.size() > 1 && digits.front() == '0')
            return AppError::json("invalid number");
        unsigned __int128 result = 0;
        const unsigned __int128 max = ~static_cast<unsigned __int128>(0);
        for (auto digit : digits) {
            const unsigned d = digit - '0';
            // Tests before multiplying, so result * 10 + d cannot wrap. The maximum ends in 455:
            // with all digits before the last one read, a final 5 still passes and a final 6 is
            // refused.
            if (result > (max - d) / 10)
                return AppError::json("number out of range");
            result = result * 10 + d;
        }
        return result;
    }
    return AppError::json("invalid number");
}

std::string to_compact_json_wide(const OrderedJson& value)
{
    std::string out;
    CompactJsonWriter(out).value(value);
    return out;
}

// The writer keeps a reference to `out`, and its serializer appends to the same string, so `out`
// must outlive it. Bytes that are not UTF-8 are replaced instead of throwing.
CompactJsonWriter::CompactJsonWriter(std::string& out)
    : out_(out),
      scalars_(nlohmann::detail::output_adapter<char, std::string>(out), ' ', OrderedJson::error_handler_t::replace)
{
}

// Called once before each key or value. For {"a":1,"b":2}: key a finds the object empty and marks
// it filled, 1 follows a key and only clears that flag, and key b finds the object filled and
// writes the comma. At the top level nothing is written.
void CompactJsonWriter::separate()
{
    if (std::exchange(after_key_, false) || filled_.empty())
        return;
    if (filled_.back())
        out_ += ',';
    filled_.back() = true;
}

void CompactJsonWriter::begin_object()
{
    // Has to run before the push: the comma and the filled mark belong to the enclosing container,
    // not to the new one.
    separate();
    out_ += '{';
    filled_.push_back(false);
}

void CompactJsonWriter::end_object()
{
    out_ += '}';
    // The enclosing container was marked filled at the opening, so dropping this level is enough.
    // Without a matching begin there would be nothing to pop.
    filled_.pop_back();
}

void CompactJsonWriter::begin_array()
{
    separate();
    out_ += '[';
    filled_.push_back(false);
}

void CompactJsonWriter::end_array()
{
    out_ += ']';
    filled_.pop_back();
}

void CompactJsonWriter::key(std::string_view name)
{
    separate();
    write_text(name);
    out_ += ':';
    after_key_ = true;
}

void CompactJsonWriter::text(std::string_view value)
{
    separate();
    write_text(value);
}

void CompactJsonWriter::number(std::uint64_t value)
{
    separate();
    // The largest 64-bit value has 20 digits, so the conversion always fits.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out_.append(digits, end);
}

void CompactJsonWriter::boolean(bool value)
{
    separate();
    out_ += value ? "true" : "false";
}

void CompactJsonWriter::null()
{
    separate();
    out_ += "null";
}

// The text is appended unchecked as one value, so it must be exactly one complete JSON value for
// the output to stay well-formed.
void CompactJsonWriter::raw(std::string_view json_text)
{
    separate();
    out_ += json_text;
}

void CompactJsonWriter::write_text(std::string_view text)
{
    if (!stands_as_is(text)) {
        scalars_.dump(OrderedJson(text), false, false, 0);
        return;
    }
    out_ += '"';
    out_ += text;
    out_ += '"';
}

// A value's containers go through the same calls as a record's, so the commas are placed in one way.
void CompactJsonWriter::value(const OrderedJson& value)
{
    switch (value.type()) {
    case OrderedJson::value_t::object:
        begin_object();
        for (const auto& [name, member] : value.items()) {
            key(name);
            this->value(member);
        }
        end_object();
        return;
    case OrderedJson::value_t::array:
        begin_array();
        for (const auto& element : value)
            this->value(element);
        end_array();
        return;
    case OrderedJson::value_t::string:
        text(value.get_ref<const std::string&>());
        return;
    default:
        break;
    }
    // Containers and strings have placed their comma in the calls above. Doing this ahead of the
    // switch would place it twice and give "[," for a nested array.
    separate();
    if (value.is_binary()) {
        const auto& bytes = value.get_binary();
        // The digits go out without quotes, so they read back as a number. Binary values without
        // this subtype go on to the serializer.
        if (bytes.has_subtype() && bytes.subtype() == kWideIntegerSubtype) {
            out_.append(bytes.begin(), bytes.end());
            return;
        }
    }
    scalars_.dump(value, false, false, 0);
}

}  // namespace kelvarin::core

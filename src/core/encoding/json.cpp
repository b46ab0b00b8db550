#include "core/encoding/json.hpp"

#include "core/encoding/json_members.hpp"

#include <fmt/format.h>
#include <limits>
#include <vector>
#include <unordered_set>

namespace kelvarin::core {

namespace {

constexpr int kMaxDepth = 127;

// Thrown from inside the parser callback to stop the parse; never leaves this file.
struct StrictRefusal {
    std::string message;
    std::optional<std::string> member;   // the key of the top-level member it lies in
};

// Watches the parser's events: one key set per open object, and the nesting depth.
class StrictCallback {
public:
    template <typename BasicJson>
    bool operator()(int depth, nlohmann::detail::parse_event_t event, BasicJson& parsed)
    {
        using Event = nlohmann::detail::parse_event_t;
        switch (event) {
        case Event::object_start:
            if (depth >= kMaxDepth)
                throw StrictRefusal{"recursion limit exceeded", member_};
            keys_.emplace_back();
            break;
        case Event::array_start:
            if (depth >= kMaxDepth)
                throw StrictRefusal{"recursion limit exceeded", member_};
            break;
        case Event::key: {
            auto key = parsed.template get<std::string>();
            if (keys_.size() == 1 && depth == 1)
                member_ = key;
            if (!keys_.back().insert(key).second)
                throw StrictRefusal{"duplicate field `" + key + "`", member_};
            break;
        }
        case Event::object_end:
            keys_.pop_back();
            break;
        default:
            break;
        }
        return true;
    }

private:
    std::vector<std::unordered_set<std::string>> keys_;
    std::optional<std::string> member_;
};

template <typename BasicJson>
std::variant<BasicJson, MemberRefusal> parse_strict_members(std::string_view text)
{
    try {
        StrictCallback callback;
        typename BasicJson::parser_callback_t cb =
            [&callback](int depth, nlohmann::detail::parse_event_t event, BasicJson& parsed) {
                return callback(depth, event, parsed);
            };
        return BasicJson::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/true,
                                /*ignore_comments=*/false);
    } catch (const StrictRefusal& refusal) {
        return MemberRefusal{refusal.member, AppError::json(refusal.message)};
    } catch (const typename BasicJson::exception& e) {
        return MemberRefusal{std::nullopt, AppError::json(e.what())};
    }
}

template <typename BasicJson>
Result<BasicJson> parse_strict(std::string_view text)
{
    auto parsed = parse_strict_members<BasicJson>(text);
    if (auto* refusal = std::get_if<MemberRefusal>(&parsed))
        return std::move(refusal->error);
    return std::get<BasicJson>(std::move(parsed));
}

std::string dump(const OrderedJson& value, int indent)
{
    // Invalid UTF-8 in a string is replaced rather than thrown: the writers hold only texts
    // that were checked when they entered the program.
    return value.dump(indent, ' ', false, OrderedJson::error_handler_t::replace);
}

template <typename Int>
Result<Int> read_integer(const Json& value, std::string_view expected)
{
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
            return AppError::json(fmt::format("invalid value: integer `{}`, expected {}", v, expected));
        return static_cast<Int>(v);
    }
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        if (v < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
            (v > 0 && static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())))
            return AppError::json(fmt::format("invalid value: integer `{}`, expected {}", v, expected));
        return static_cast<Int>(v);
    }
    return AppError::json(fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected));
}

}  // namespace

Result<Json> parse_json_strict(std::string_view text) { return parse_strict<Json>(text); }
Result<OrderedJson> parse_ordered_json_strict(std::string_view text) { return parse_strict<OrderedJson>(text); }
std::variant<Json, MemberRefusal> parse_json_members_strict(std::string_view text)
{
    return parse_strict_members<Json>(text);
}

std::string to_pretty_json(const OrderedJson& value) { return dump(value, 2); }
std::string to_compact_json(const OrderedJson& value) { return dump(value, -1); }

std::string describe_json_value(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", value.get<double>());
    case Json::value_t::string: return "string " + Json(value.get<std::string>()).dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
    }
}

template <>
Result<bool> read_json_as<bool>(const Json& value)
{
    if (!value.is_boolean())
        return AppError::json(fmt::format("invalid type: {}, expected a boolean", describe_json_value(value)));
    return value.get<bool>();
}

template <>
Result<std::string> read_json_as<std::string>(const Json& value)
{
    if (!value.is_string())
        return AppError::json(fmt::format("invalid type: {}, expected a string", describe_json_value(value)));
    return value.get<std::string>();
}

template <>
Result<double> read_json_as<double>(const Json& value)
{
    if (!value.is_number())
        return AppError::json(fmt::format("invalid type: {}, expected f64", describe_json_value(value)));
    return value.get<double>();
}

template <>
Result<Json> read_json_as<Json>(const Json& value) { return value; }

template <> Result<std::uint8_t> read_json_as<std::uint8_t>(const Json& v) { return read_integer<std::uint8_t>(v, "u8"); }
template <> Result<std::uint16_t> read_json_as<std::uint16_t>(const Json& v) { return read_integer<std::uint16_t>(v, "u16"); }
template <> Result<std::uint32_t> read_json_as<std::uint32_t>(const Json& v) { return read_integer<std::uint32_t>(v, "u32"); }
template <> Result<std::uint64_t> read_json_as<std::uint64_t>(const Json& v) { return read_integer<std::uint64_t>(v, "u64"); }
template <> Result<std::int32_t> read_json_as<std::int32_t>(const Json& v) { return read_integer<std::int32_t>(v, "i32"); }
template <> Result<std::int64_t> read_json_as<std::int64_t>(const Json& v) { return read_integer<std::int64_t>(v, "i64"); }

Result<JsonObjectReader> JsonObjectReader::of(const Json& value, std::string_view what)
{
    if (!value.is_object())
        return AppError::json(fmt::format("invalid type: {}, expected {}", describe_json_value(value), what));
    return JsonObjectReader(value);
}

}  // namespace kelvarin::core

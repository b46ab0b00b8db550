#pragma once
// The strict JSON parse of an object of named members (a call's arguments), telling which member
// a refusal lies in.

#include "core/encoding/json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kelvarin::core {

// A duplicate key or a nesting too deep inside a member is refused with that member's key, so
// the refusal can name the argument it concerns; a syntax error or trailing content has none.
struct MemberRefusal {
    std::optional<std::string> member;
    AppError error;
};

std::variant<Json, MemberRefusal> parse_json_members_strict(std::string_view text);

}  // namespace kelvarin::core

/*
 * Writes a creation plan as compact JSON and reads it back, leaving the preset's own form to the
 * preset reader and writer. Reading first finds the two values in either accepted shape and then
 * converts them in one place.
 */
#include "models/creation_plan.hpp"

#include "core/encoding/json.hpp"

namespace kelvarin::models {

std::string to_compact_json(const PendingCreationPlan& plan)
{
    core::OrderedJson value = core::OrderedJson::object();
    value["preset"] = preset_to_json(plan.preset);
    value["lang"] = plan.lang;
    return core::to_compact_json(value);
}

Result<PendingCreationPlan> read_pending_creation_plan(std::string_view text)
{
    // The strict parse refuses a key given twice anywhere in the text.
    auto value = TRY(core::parse_json_strict(text));
    // Both point into `value`, so they hold only while it lives.
    const core::Json* preset = nullptr;
    const core::Json* lang = nullptr;
    if (value.is_array()) {
        if (value.size() != 2)
            return AppError::json("invalid length, expected a creation plan of 2 elements");
        preset = &value[0];
        lang = &value[1];
    } else if (value.is_object()) {
        // Checked before the lookup below, because `operator[]` on a missing key would insert a
        // null instead of failing.
        if (!value.contains("preset"))
            return AppError::json("missing field `preset`");
        if (!value.contains("lang"))
            return AppError::json("missing field `lang`");
        preset = &value["preset"];
        lang = &value["lang"];
    } else {
        return AppError::json("invalid type, expected a creation plan");
    }
    return PendingCreationPlan{TRY(read_preset(*preset)), TRY(core::read_json_as<std::string>(*lang))};
}

}  // namespace kelvarin::models

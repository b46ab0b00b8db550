#include "core/pipeline/copy_plan.hpp"

#include "core/encoding/lossy_utf8.hpp"

namespace kelvarin::core::pipeline {

std::string dest_rel_string(const std::filesystem::path& relative)
{
    std::string text;
    bool first = true;
    for (const auto& part : relative) {
        const auto& native = part.native();
        if (native.empty())
            continue;   // the empty element a trailing separator leaves
        if (native == "/") {
            text += "/";
            continue;   // the root is its own separator
        }
        if (!first && !text.ends_with('/'))
            text += '/';
        text += lossy_utf8(native);
        first = false;
    }
    return text;
}

std::string dest_rel_text(std::string_view relative) { return lossy_utf8(relative); }

}  // namespace kelvarin::core::pipeline

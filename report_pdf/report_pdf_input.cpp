/*
 * Turns the report's JSON text into an InputDocument, or stops at the first problem with a status
 * code. The top-level fields are checked before any section is read; sections and their rows are
 * then walked in order. A failure returns the code alone, never a partly filled document.
 */
#include "report_pdf_input.hpp"

#include "kelvarin_report_pdf.h"

#include <nlohmann/json.hpp>

namespace kelvarin::report_pdf {

namespace {

using Json = nlohmann::json;

// A missing key and a value of another type both give nullptr; an empty string is accepted. The
// pointer refers into the parsed tree, so it is valid only while that tree lives unchanged.
const std::string* string_member(const Json& object, const char* key)
{
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// An empty array passes, so a report without sections, or a section without rows, is valid.
bool is_array_of_objects(const Json& value)
{
    if (!value.is_array())
        return false;
    for (const auto& element : value)
        if (!element.is_object())
            return false;
    return true;
}

}  // namespace

std::variant<InputDocument, std::int32_t> read_input_document(const char* json)
{
    // The parser refuses text that is not valid UTF-8 inside strings, and the text between
    // tokens is ASCII by the grammar, so a successful parse also proves the encoding.
    Json root = Json::parse(json, nullptr, false);
    if (root.is_discarded() || !root.is_object())
        return KELVARIN_PDF_BAD_INPUT;

    InputDocument document;
    const std::string* title = string_member(root, "title");
    if (!title)
        return KELVARIN_PDF_BAD_INPUT;
    const std::string* subtitle = string_member(root, "subtitle");
    if (!subtitle)
        return KELVARIN_PDF_BAD_INPUT;
    auto sections = root.find("sections");
    if (sections == root.end() || !is_array_of_objects(*sections))
        return KELVARIN_PDF_BAD_INPUT;
    const std::string* footer = string_member(root, "footer");
    if (!footer)
        return KELVARIN_PDF_BAD_INPUT;
    document.title = *title;
    document.subtitle = *subtitle;
    document.footer = *footer;

    // The first problem in document order decides the code: a bad row in section 0 answers
    // KELVARIN_PDF_BAD_ROW even if section 1 has no heading.
    for (const auto& section : *sections) {
        const std::string* heading = string_member(section, "heading");
        auto rows = section.find("rows");
        if (!heading || rows == section.end() || !is_array_of_objects(*rows))
            return KELVARIN_PDF_BAD_SECTION;
        InputSection read{*heading, {}};
        for (const auto& row : *rows) {
            const std::string* key = string_member(row, "key");
            const std::string* value = string_member(row, "value");
            if (!key || !value)
                return KELVARIN_PDF_BAD_ROW;
            read.rows.push_back({*key, *value});
        }
        document.sections.push_back(std::move(read));
    }
    return document;
}

}  // namespace kelvarin::report_pdf

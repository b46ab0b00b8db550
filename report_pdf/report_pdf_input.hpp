#pragma once
// The report document as the renderer reads it from its JSON text. Keys that are not fields
// are ignored at every level; a field of the wrong type answers the status of its level.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace kelvarin::report_pdf {

struct InputRow {
    std::string key;
    std::string value;
};

struct InputSection {
    std::string heading;
    std::vector<InputRow> rows;
};

struct InputDocument {
    std::string title;
    std::string subtitle;
    std::vector<InputSection> sections;
    std::string footer;
};

// The document, or the renderer's status code for the first problem found.
std::variant<InputDocument, std::int32_t> read_input_document(const char* json);

}  // namespace kelvarin::report_pdf

#pragma once
// Writing an exported report beside its target under a temporary name and publishing it under
// the chosen name without ever replacing anything that is there.

#include "result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace kelvarin::commands {

// The front end shows its own explanation when this is the whole message: the volume can
// neither rename without replacing nor make hard links.
inline constexpr std::string_view kReportAtomicUnsupported = "[KELVARIN_REPORT_ATOMIC_UNSUPPORTED]";

// `directory` joined with ".kelvarin-report-{uuid}.{format}.tmp", a fresh UUID at every call.
std::filesystem::path temporary_report_path(const std::filesystem::path& directory, std::string_view format);

// What goes into the file: the HTML text, or the renderer's JSON input for a PDF.
struct ReportFileContent {
    std::string format;   // "html" or "pdf"
    std::string text;
};

// Creates the temporary file exclusively in `directory` (a resolved directory), writes and
// flushes it, publishes it as `file_name` with a no-replace rename or else a hard link, then
// flushes the directory so the published name survives a power loss. The temporary name is
// removed on every path, also when the writing throws.
Result<void> write_report_file(const std::filesystem::path& directory, const std::string& file_name,
                               const ReportFileContent& content);

}  // namespace kelvarin::commands

#pragma once
// The PDF renderer, loaded from the program's own copy of its module the first time a report is
// exported as PDF (cmake/ReportPdfModule.cmake says why it is not linked in).

#include "result.hpp"

#include <cstdint>

namespace kelvarin::commands {

// The renderer's entry: `kelvarin_render_report_pdf` of report_pdf/kelvarin_report_pdf.h.
using RenderReportPdf = std::int32_t (*)(const char* json, std::int32_t fd);

// Loads the module once, on the first call; later calls answer the same entry, or the same
// failure.
Result<RenderReportPdf> report_pdf_renderer();

}  // namespace kelvarin::commands

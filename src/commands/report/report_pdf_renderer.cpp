/*
 * Turns the module image embedded in the program into a callable renderer entry and keeps the
 * outcome, entry or error, behind a once flag, so concurrent first callers wait for a single load.
 */
#include "commands/report/report_pdf_renderer.hpp"

#include "kelvarin_report_pdf.h"
#include "platform/loadable_module.hpp"

#include <mutex>
#include <span>
#include <type_traits>

// The module's bytes inside the program (cmake/ReportPdfModule.cmake).
extern "C" const unsigned char kelvarin_report_pdf_module_image[];
extern "C" const unsigned char kelvarin_report_pdf_module_image_end[];

namespace kelvarin::commands {

// The entry is looked up by name and cast, which the compiler cannot check; this comparison stops
// the build if the declared signature changes.
static_assert(std::is_same_v<decltype(&kelvarin_render_report_pdf), RenderReportPdf>,
              "the renderer's entry is called through this type");

namespace {

Result<RenderReportPdf> load()
{
    std::span<const unsigned char> image(kelvarin_report_pdf_module_image, kelvarin_report_pdf_module_image_end);
    auto module = TRY(platform::LoadableModule::load("kelvarin-report-pdf", image));
    return reinterpret_cast<RenderReportPdf>(TRY(module.symbol("kelvarin_render_report_pdf")));
}

}  // namespace

Result<RenderReportPdf> report_pdf_renderer()
{
    static std::once_flag once;
    // Only a starting value: call_once replaces it before the return reads it.
    static Result<RenderReportPdf> loaded = AppError::other("the PDF renderer was not loaded");
    std::call_once(once, [] { loaded = load(); });
    return loaded;
}

}  // namespace kelvarin::commands

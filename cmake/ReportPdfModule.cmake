# The PDF renderer of task reports is a module of its own, mapped only when a report is first
# exported as PDF: Pango, Cairo and what they bring along (HarfBuzz, FreeType, Fontconfig, the X
# client libraries, about twenty shared objects) cost every start their loading and relocation,
# though most runs never export a PDF. Like the window module it is carried inside the program
# (the image is part of kelvarin_core, so the tests export PDFs through the same module) and
# loaded from memory. test_report_pdf links the renderer's static library directly.
set_target_properties(kelvarin_report_pdf PROPERTIES POSITION_INDEPENDENT_CODE ON)

add_library(kelvarin_report_pdf_module MODULE ${CMAKE_SOURCE_DIR}/report_pdf/kelvarin_report_pdf_module.c)
set_target_properties(kelvarin_report_pdf_module PROPERTIES
  PREFIX "" OUTPUT_NAME kelvarin-report-pdf LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_link_libraries(kelvarin_report_pdf_module PRIVATE kelvarin_report_pdf)
# Every symbol resolved at link time, and the renderer's entry kept though nothing in the module
# calls it.
target_link_options(kelvarin_report_pdf_module PRIVATE -Wl,--no-undefined -Wl,--strip-debug
  -Wl,--undefined=kelvarin_render_report_pdf)
set(KELVARIN_REPORT_PDF_MODULE_FILE ${CMAKE_BINARY_DIR}/kelvarin-report-pdf.so)

kelvarin_module_image(report_pdf ${KELVARIN_REPORT_PDF_MODULE_FILE} KELVARIN_REPORT_PDF_IMAGE_SOURCE)
target_sources(kelvarin_core PRIVATE ${KELVARIN_REPORT_PDF_IMAGE_SOURCE})
add_dependencies(kelvarin_core kelvarin_report_pdf_module)

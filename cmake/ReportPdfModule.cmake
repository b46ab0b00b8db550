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

set(KELVARIN_REPORT_PDF_IMAGE_SOURCE ${CMAKE_BINARY_DIR}/generated/report_pdf_module_image.S)
file(WRITE ${KELVARIN_REPORT_PDF_IMAGE_SOURCE}.in [=[
    .section .rodata.kelvarin_report_pdf_module, "a"
    .balign 16
    .global kelvarin_report_pdf_module_image
    .hidden kelvarin_report_pdf_module_image
    .type kelvarin_report_pdf_module_image, @object
kelvarin_report_pdf_module_image:
    .incbin "@KELVARIN_REPORT_PDF_MODULE_FILE@"
    .global kelvarin_report_pdf_module_image_end
    .hidden kelvarin_report_pdf_module_image_end
kelvarin_report_pdf_module_image_end:
    .section .note.GNU-stack, "", @progbits
]=])
configure_file(${KELVARIN_REPORT_PDF_IMAGE_SOURCE}.in ${KELVARIN_REPORT_PDF_IMAGE_SOURCE} @ONLY)
set_source_files_properties(${KELVARIN_REPORT_PDF_IMAGE_SOURCE} PROPERTIES
  OBJECT_DEPENDS ${KELVARIN_REPORT_PDF_MODULE_FILE})
target_sources(kelvarin_core PRIVATE ${KELVARIN_REPORT_PDF_IMAGE_SOURCE})
add_dependencies(kelvarin_core kelvarin_report_pdf_module)

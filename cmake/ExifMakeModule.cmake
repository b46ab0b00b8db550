# The EXIF reader of photos is a module of its own, mapped only when a photo's maker is first read
# (a card's brand): the EXIF library, its relocations and its tables cost every start about
# 1.5 MiB of resident pages and their loading, though a program that only transfers files never
# reads a photo's EXIF. Carried inside the program like the PDF renderer (the image is part of
# kelvarin_core, so the tests read photos through the same module) and loaded from memory.
add_library(kelvarin_exif_make_module MODULE ${CMAKE_SOURCE_DIR}/exif_make/exif_make.cpp)
set_target_properties(kelvarin_exif_make_module PROPERTIES
  PREFIX "" OUTPUT_NAME kelvarin-exif-make LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_include_directories(kelvarin_exif_make_module PRIVATE ${CMAKE_SOURCE_DIR}/exif_make)
target_link_libraries(kelvarin_exif_make_module PRIVATE PkgConfig::EXIV2)
# Every symbol resolved at link time.
target_link_options(kelvarin_exif_make_module PRIVATE -Wl,--no-undefined -Wl,--strip-debug)
set(KELVARIN_EXIF_MAKE_MODULE_FILE ${CMAKE_BINARY_DIR}/kelvarin-exif-make.so)

kelvarin_module_image(exif_make ${KELVARIN_EXIF_MAKE_MODULE_FILE} KELVARIN_EXIF_MAKE_IMAGE_SOURCE)
target_sources(kelvarin_core PRIVATE ${KELVARIN_EXIF_MAKE_IMAGE_SOURCE})
target_include_directories(kelvarin_core PRIVATE ${CMAKE_SOURCE_DIR}/exif_make)
add_dependencies(kelvarin_core kelvarin_exif_make_module)

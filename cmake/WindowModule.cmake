# The window (a GTK 3 window holding a WebKitGTK web view) is a module of its own, mapped only by
# a program that shows a window: GTK, WebKitGTK and what they bring along take about half of an
# idle program's memory, and a headless program never uses them. The module is built from
# src/shell/window/gtk/ and carried inside the executable (an update replaces one file, and the
# module is always the build of the program that runs); the program loads it from memory.
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)

set(KELVARIN_WINDOW_DIR ${CMAKE_SOURCE_DIR}/src/shell/window/gtk)
file(GLOB KELVARIN_WINDOW_SOURCES CONFIGURE_DEPENDS ${KELVARIN_WINDOW_DIR}/*.cpp)
list(FILTER KELVARIN_WINDOW_SOURCES EXCLUDE REGEX "/window_module_entry\\.cpp$")

# The window's code, also linked as it is by the tests that drive a window in their own process.
# It meets the program only through shell/window/window_module.hpp: nothing of kelvarin_core is
# linked in, so the module cannot carry a second copy of the program's state.
add_library(kelvarin_window_gtk STATIC ${KELVARIN_WINDOW_SOURCES})
set_target_properties(kelvarin_window_gtk PROPERTIES
  POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(kelvarin_window_gtk PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(kelvarin_window_gtk PUBLIC KELVARIN_VERSION="${PROJECT_VERSION}")
target_link_libraries(kelvarin_window_gtk PUBLIC
  PkgConfig::GTK PkgConfig::WEBKIT PkgConfig::GLIB spdlog::spdlog fmt::fmt nlohmann_json::nlohmann_json)
kelvarin_compile_x11_users_alone(kelvarin_window_gtk)

add_library(kelvarin_window MODULE ${KELVARIN_WINDOW_DIR}/window_module_entry.cpp)
set_target_properties(kelvarin_window PROPERTIES
  PREFIX "" OUTPUT_NAME kelvarin-window LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(kelvarin_window PRIVATE kelvarin_window_gtk)
# Every symbol resolved at link time: the module must not reach into the program. It travels
# without debug information, which would make the program's file several times larger.
target_link_options(kelvarin_window PRIVATE -Wl,--no-undefined -Wl,--strip-debug)
set(KELVARIN_WINDOW_MODULE_FILE ${CMAKE_BINARY_DIR}/kelvarin-window.so)

# The executable's copy of the module: its bytes between two symbols that main() hands to run().
kelvarin_module_image(window ${KELVARIN_WINDOW_MODULE_FILE} KELVARIN_WINDOW_IMAGE_SOURCE)

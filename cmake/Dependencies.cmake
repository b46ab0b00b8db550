# Every library comes from the system (Debian packages installed by scripts/setup); nothing is
# vendored. They are gathered behind one interface target so every consumer links the same set;
# GTK and WebKitGTK are the window module's alone (cmake/WindowModule.cmake).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(CURL REQUIRED)
find_package(spdlog REQUIRED)
find_package(fmt REQUIRED)


pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0 gio-2.0 gio-unix-2.0)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(BLKID REQUIRED IMPORTED_TARGET blkid)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
# Camera metadata: the EXIF Make of photos (read in a module of its own, cmake/ExifMakeModule.cmake),
# the tags and length of audio files.
pkg_check_modules(EXIV2 REQUIRED IMPORTED_TARGET exiv2)
pkg_check_modules(TAGLIB REQUIRED IMPORTED_TARGET taglib)
# The PDF renderer of task reports (a library of its own, see report_pdf/).
pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET pangocairo cairo-pdf)

# libcurl's headers only: the updater loads the library the first time it asks for it
# (src/core/update/curl_library.hpp), so a start does not load curl and the thirty libraries it
# brings along.
add_library(kelvarin_curl_headers INTERFACE)
target_include_directories(kelvarin_curl_headers INTERFACE $<TARGET_PROPERTY:CURL::libcurl,INTERFACE_INCLUDE_DIRECTORIES>)

add_library(kelvarin_deps INTERFACE)
target_link_libraries(kelvarin_deps INTERFACE
  Threads::Threads SQLite::SQLite3 nlohmann_json::nlohmann_json OpenSSL::Crypto kelvarin_curl_headers ${CMAKE_DL_LIBS}
  spdlog::spdlog fmt::fmt PkgConfig::HTTPLIB
  PkgConfig::XXHASH PkgConfig::BROTLI PkgConfig::GLIB PkgConfig::UUID PkgConfig::BLKID
  PkgConfig::TAGLIB)

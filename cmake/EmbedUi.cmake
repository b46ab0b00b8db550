# Builds the front end (ui/, Vite) into the build tree and compiles it into kelvarin_core as
# brotli streams with the script hashes of its content-security policy. The page is rebuilt
# whenever a file of ui/ that feeds the build changes, and each build tree has its own output,
# so two build trees never write the same files.
find_program(KELVARIN_NODE node REQUIRED)
find_program(KELVARIN_NPM npm REQUIRED)

set(KELVARIN_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(KELVARIN_UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
set(KELVARIN_EMBEDDED_ASSETS ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)

file(GLOB_RECURSE KELVARIN_UI_INPUTS CONFIGURE_DEPENDS
  ${KELVARIN_UI_DIR}/src/* ${KELVARIN_UI_DIR}/public/*)
file(GLOB KELVARIN_UI_CONFIG CONFIGURE_DEPENDS
  ${KELVARIN_UI_DIR}/index.html ${KELVARIN_UI_DIR}/package.json ${KELVARIN_UI_DIR}/package-lock.json
  ${KELVARIN_UI_DIR}/vite.config.* ${KELVARIN_UI_DIR}/tsconfig*.json)

if(NOT EXISTS ${KELVARIN_UI_DIR}/node_modules)
  message(WARNING "ui/node_modules is missing: run scripts/setup before building")
endif()

add_custom_command(
  OUTPUT ${KELVARIN_UI_DIST}/index.html
  COMMAND ${KELVARIN_NPM} run --silent build -- --outDir ${KELVARIN_UI_DIST} --emptyOutDir --logLevel warn
  WORKING_DIRECTORY ${KELVARIN_UI_DIR}
  DEPENDS ${KELVARIN_UI_INPUTS} ${KELVARIN_UI_CONFIG}
  COMMENT "Building the front end"
  VERBATIM)

add_custom_command(
  OUTPUT ${KELVARIN_EMBEDDED_ASSETS}
  COMMAND ${KELVARIN_NODE} ${CMAKE_SOURCE_DIR}/cmake/embed_ui_assets.mjs
          ${KELVARIN_UI_DIST} ${CMAKE_SOURCE_DIR}/src/shell/bridge/bridge.js ${KELVARIN_EMBEDDED_ASSETS}
  DEPENDS ${KELVARIN_UI_DIST}/index.html ${CMAKE_SOURCE_DIR}/cmake/embed_ui_assets.mjs
          ${CMAKE_SOURCE_DIR}/src/shell/bridge/bridge.js
  COMMENT "Embedding the front end"
  VERBATIM)

target_sources(kelvarin_core PRIVATE ${KELVARIN_EMBEDDED_ASSETS})
# Compiled on its own so that a change of the front end recompiles only the assets.
set_source_files_properties(${KELVARIN_EMBEDDED_ASSETS} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

set(KELVARIN_UPDATER_PUBKEY "" CACHE STRING
  "Base64 minisign public key that update packages are verified against")
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/shell/app_config.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS KELVARIN_UPDATER_PUBKEY="${KELVARIN_UPDATER_PUBKEY}")

# The web UI, built with npm and compiled into the executable as the tree of
# src/web/embedded_dist.hpp. Each build directory builds its own copy of the
# UI (into <build>/ui-dist), so build trees never race over one output folder.
set(TAMRIX_EMBED_CPP ${CMAKE_CURRENT_BINARY_DIR}/embedded_dist.cpp)

if(TAMRIX_BUILD_UI)
  find_program(TAMRIX_NPM npm REQUIRED)
  set(_ui_dir ${CMAKE_CURRENT_SOURCE_DIR}/frontend)
  set(_ui_out ${CMAKE_CURRENT_BINARY_DIR}/ui-dist)
  set(_ui_stamp ${CMAKE_CURRENT_BINARY_DIR}/ui-build.stamp)
  if(NOT EXISTS ${_ui_dir}/node_modules)
    message(WARNING "frontend/node_modules is missing: run scripts/setup-deps (npm ci) before building the UI")
  endif()

  # The build-time settings live in a file so that changing one rebuilds the UI
  # (file(CONFIGURE) rewrites it only when its content changes).
  set(_ui_settings ${CMAKE_CURRENT_BINARY_DIR}/ui-settings.env)
  file(CONFIGURE OUTPUT ${_ui_settings} CONTENT
    "VITE_DEVICE_IMAGE_HOST=${TAMRIX_DEVICE_IMAGE_HOST}\nVITE_ERROR_LOGO_URL=${TAMRIX_ERROR_LOGO_URL}\n")

  file(GLOB_RECURSE _ui_sources CONFIGURE_DEPENDS
    ${_ui_dir}/src/*
    ${_ui_dir}/public/*)
  list(APPEND _ui_sources
    ${_ui_dir}/index.html
    ${_ui_dir}/package.json
    ${_ui_dir}/package-lock.json
    ${_ui_dir}/vite.config.ts
    ${_ui_dir}/tsconfig.json
    ${_ui_dir}/tsconfig.app.json
    ${_ui_dir}/tsconfig.node.json
    ${_ui_settings})

  add_custom_command(
    OUTPUT ${_ui_stamp}
    COMMAND ${CMAKE_COMMAND} -E env
      VITE_DEVICE_IMAGE_HOST=${TAMRIX_DEVICE_IMAGE_HOST}
      VITE_ERROR_LOGO_URL=${TAMRIX_ERROR_LOGO_URL}
      ${TAMRIX_NPM} run --silent build -- --outDir ${_ui_out} --emptyOutDir --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${_ui_stamp}
    WORKING_DIRECTORY ${_ui_dir}
    DEPENDS ${_ui_sources}
    COMMENT "Building the web UI"
    VERBATIM)

  add_custom_command(
    OUTPUT ${TAMRIX_EMBED_CPP}
    COMMAND ${CMAKE_COMMAND} -DDIST_DIR=${_ui_out} -DOUTPUT=${TAMRIX_EMBED_CPP}
      -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/GenerateEmbeddedDist.cmake
    DEPENDS ${_ui_stamp} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/GenerateEmbeddedDist.cmake
    COMMENT "Embedding the web UI"
    VERBATIM)
else()
  # No UI: an empty tree (the server logs that the front-end is unavailable).
  file(CONFIGURE OUTPUT ${TAMRIX_EMBED_CPP} CONTENT
    "#include \"web/embedded_dist.hpp\"\nnamespace tamrix::web { std::span<const EmbeddedFile> embeddedDistFiles() { return {}; } }\n")
endif()

add_library(tamrix_ui STATIC ${TAMRIX_EMBED_CPP})
target_link_libraries(tamrix_ui PUBLIC tamrix_core)

# Placeholder: an empty UI tree until the frontend build is wired in.
set(TAMRIX_EMBED_CPP ${CMAKE_CURRENT_BINARY_DIR}/embedded_dist.cpp)
file(WRITE ${TAMRIX_EMBED_CPP} "#include \"web/embedded_dist.hpp\"\nnamespace tamrix::web { std::span<const EmbeddedFile> embeddedDistFiles() { return {}; } }\n")
add_library(tamrix_ui STATIC ${TAMRIX_EMBED_CPP})
target_link_libraries(tamrix_ui PUBLIC tamrix_core)

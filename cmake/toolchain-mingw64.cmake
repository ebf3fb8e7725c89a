# Cross-building tamrix-ibms.exe for 64-bit Windows with mingw-w64 (the
# posix thread model, which std::thread and std::mutex need).
#
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
#
# The executable is linked statically (see the top CMakeLists.txt), so it
# needs nothing on the Windows PC but the system's own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_tamrix_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_tamrix_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_tamrix_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_tamrix_triple}-windres)

# Libraries, headers and package files only from the cross environment; the
# build machine's programs (npm, cmake) stay usable.
set(CMAKE_FIND_ROOT_PATH /usr/${_tamrix_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Boost (Beast, Asio) and nlohmann-json are header-only and platform-neutral,
# so the build machine's copies serve. The cross compiler must not see the
# rest of /usr/include (Linux headers would shadow the mingw ones), so it gets
# a private folder holding links to just those two trees.
set(TAMRIX_HEADER_ONLY_INCLUDE_DIR "" CACHE PATH
    "Folder holding only the boost and nlohmann header trees for the cross build (default: <build>/sysroot-include)")
set(TAMRIX_HOST_INCLUDE_DIR /usr/include CACHE PATH
    "Where the build machine keeps the boost and nlohmann headers that the private folder links to")
if(NOT CMAKE_IN_TRY_COMPILE)
  if(NOT TAMRIX_HEADER_ONLY_INCLUDE_DIR)
    set(TAMRIX_HEADER_ONLY_INCLUDE_DIR ${CMAKE_BINARY_DIR}/sysroot-include CACHE PATH
        "Folder holding only the boost and nlohmann header trees for the cross build" FORCE)
  endif()
  file(MAKE_DIRECTORY ${TAMRIX_HEADER_ONLY_INCLUDE_DIR})
  foreach(_tree boost nlohmann)
    if(NOT EXISTS ${TAMRIX_HOST_INCLUDE_DIR}/${_tree}/)
      message(FATAL_ERROR "${TAMRIX_HOST_INCLUDE_DIR}/${_tree} is missing: run scripts/setup-deps")
    endif()
    if(NOT IS_SYMLINK ${TAMRIX_HEADER_ONLY_INCLUDE_DIR}/${_tree})
      file(CREATE_LINK ${TAMRIX_HOST_INCLUDE_DIR}/${_tree} ${TAMRIX_HEADER_ONLY_INCLUDE_DIR}/${_tree} SYMBOLIC)
    endif()
  endforeach()
endif()

# SQLite's amalgamation, compiled into the executable (cmake/SqliteAmalgamation.cmake);
# scripts/build-windows fetches it into the default folder.
set(TAMRIX_SQLITE_AMALGAMATION_DIR "" CACHE PATH
    "Folder holding sqlite3.c and sqlite3.h (default: <build>/sqlite-amalgamation)")
if(NOT CMAKE_IN_TRY_COMPILE AND NOT TAMRIX_SQLITE_AMALGAMATION_DIR)
  set(TAMRIX_SQLITE_AMALGAMATION_DIR ${CMAKE_BINARY_DIR}/sqlite-amalgamation CACHE PATH
      "Folder holding sqlite3.c and sqlite3.h" FORCE)
endif()

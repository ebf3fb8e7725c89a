# SQLite for the Windows executable: the public-domain amalgamation
# (sqlite3.c, sqlite3.h), compiled in. scripts/build-windows puts the two
# files into TAMRIX_SQLITE_AMALGAMATION_DIR (see the toolchain file) with
# scripts/fetch-sqlite-amalgamation; they are never committed.
if(NOT TAMRIX_SQLITE_AMALGAMATION_DIR OR NOT EXISTS ${TAMRIX_SQLITE_AMALGAMATION_DIR}/sqlite3.c)
  message(FATAL_ERROR "SQLite amalgamation missing in '${TAMRIX_SQLITE_AMALGAMATION_DIR}': "
                      "run scripts/fetch-sqlite-amalgamation <dir> (scripts/build-windows does)")
endif()
enable_language(C)
add_library(tamrix_sqlite3 STATIC ${TAMRIX_SQLITE_AMALGAMATION_DIR}/sqlite3.c)
target_include_directories(tamrix_sqlite3 SYSTEM PUBLIC ${TAMRIX_SQLITE_AMALGAMATION_DIR})
# Serialized threading is the default; the history gives each thread its own
# connection. No extension loading, no deprecated interfaces.
target_compile_definitions(tamrix_sqlite3 PRIVATE
  SQLITE_THREADSAFE=1 SQLITE_DQS=0 SQLITE_DEFAULT_MEMSTATUS=0
  SQLITE_OMIT_LOAD_EXTENSION SQLITE_OMIT_DEPRECATED SQLITE_OMIT_SHARED_CACHE)
# Third-party code: its warnings are not ours to fix.
target_compile_options(tamrix_sqlite3 PRIVATE -w)
add_library(SQLite::SQLite3 ALIAS tamrix_sqlite3)

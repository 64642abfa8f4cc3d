# The pinned SQLite amalgamation, fetched and checked by scripts/fetch-sqlite
# at configure time and compiled into a static library. The download lives in
# .cache/ (ignored by git) so later builds and fresh build trees reuse it.
set(DREVIK_SQLITE_DIR ${CMAKE_SOURCE_DIR}/.cache/sqlite-3.51.3)
execute_process(
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/fetch-sqlite ${DREVIK_SQLITE_DIR}
  RESULT_VARIABLE fetch_result)
if(NOT fetch_result EQUAL 0)
  message(FATAL_ERROR "SQLite 3.51.3 could not be fetched or failed its SHA-256 check (see above)")
endif()

add_library(sqlite3 STATIC ${DREVIK_SQLITE_DIR}/sqlite3.c)
target_include_directories(sqlite3 SYSTEM PUBLIC ${DREVIK_SQLITE_DIR})
# The amalgamation's parser was generated with this option; everything else
# stays at SQLite's defaults.
target_compile_definitions(sqlite3 PRIVATE SQLITE_ENABLE_UPDATE_DELETE_LIMIT)
find_package(Threads REQUIRED)
target_link_libraries(sqlite3 PUBLIC Threads::Threads ${CMAKE_DL_LIBS} m)

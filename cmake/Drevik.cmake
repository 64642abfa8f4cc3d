# drevik_library(NAME SOURCES ... [DEPS ...]): one folder's library target.
function(drevik_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${DREVIK_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# drevik_test(NAME SOURCES ... [DEPS ...] [LABELS ...]): a GoogleTest binary
# whose cases CTest lists one by one.
function(drevik_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${DREVIK_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  set(labels unit)
  if(ARG_LABELS)
    set(labels ${ARG_LABELS})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${labels}")
endfunction()

# Link options of the shipped program and of the benchmark's floor: the C++
# runtime goes inside the program, since loading and relocating libstdc++
# at start-up would cost a run more than all of its own work beside the
# hash and the insert.
set(DREVIK_PROGRAM_LINK_OPTIONS -static-libstdc++ -static-libgcc)

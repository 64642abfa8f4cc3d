# Abseil from Debian, linked statically: its imported targets point at the
# shared objects, so each is redirected to the archive installed beside it.
# This keeps dynamic loading out of the tool's start-up.
find_package(absl REQUIRED CONFIG)
# Imported targets are recorded in the directory that called find_package.
get_property(absl_targets DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY IMPORTED_TARGETS)
foreach(target IN LISTS absl_targets)
  if(NOT target MATCHES "^absl::")
    continue()
  endif()
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "SHARED_LIBRARY")
    continue()
  endif()
  get_target_property(location ${target} IMPORTED_LOCATION_NONE)
  string(REGEX REPLACE "\\.so(\\.[0-9]+)*$" ".a" archive "${location}")
  if(EXISTS "${archive}")
    set_target_properties(${target} PROPERTIES
      IMPORTED_LOCATION_NONE "${archive}"
      IMPORTED_NO_SONAME TRUE)
  endif()
endforeach()

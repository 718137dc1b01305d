# The stand-in monitoring library, compiled once and linked into variants.
add_library(standin_objects OBJECT "${PROJECT_SOURCE_DIR}/standin/sensor_bridge_standin.cc")
target_include_directories(standin_objects PRIVATE "${PROJECT_SOURCE_DIR}/src")
target_link_libraries(standin_objects PRIVATE nlohmann_json::nlohmann_json)
set_target_properties(standin_objects PROPERTIES CXX_VISIBILITY_PRESET default)

# A library that one variant imports and that is never put beside it, so
# that loading that variant fails for want of it.
add_library(standin_dependency SHARED "${PROJECT_SOURCE_DIR}/standin/dependency.cc")
set_target_properties(standin_dependency PROPERTIES
  OUTPUT_NAME rigtap_standin_dependency
  CXX_VISIBILITY_PRESET default
  LIBRARY_OUTPUT_DIRECTORY "${RIGTAP_OUTPUT_DIR}/standin-dependency"
  RUNTIME_OUTPUT_DIRECTORY "${RIGTAP_OUTPUT_DIR}/standin-dependency"
)
if(WIN32)
  set_target_properties(standin_dependency PROPERTIES PREFIX "")
endif()

# A library between the deep-missing-dependency variant, beside which it is
# put, and standin_dependency, which it imports and is never found.
add_library(standin_helper SHARED "${PROJECT_SOURCE_DIR}/standin/helper.cc")
target_link_libraries(standin_helper PRIVATE standin_dependency)
set_target_properties(standin_helper PROPERTIES
  OUTPUT_NAME rigtap_standin_helper
  SKIP_BUILD_RPATH ON
  LIBRARY_OUTPUT_DIRECTORY "${RIGTAP_OUTPUT_DIR}/standin/deep-missing-dependency"
  RUNTIME_OUTPUT_DIRECTORY "${RIGTAP_OUTPUT_DIR}/standin/deep-missing-dependency"
)
if(WIN32)
  set_target_properties(standin_helper PROPERTIES PREFIX "")
endif()

# A file written at every configure would be newer than the libraries that
# list it as a link dependency, and they would link again each time.
function(write_if_changed file content)
  file(CONFIGURE OUTPUT "${file}" CONTENT "${content}" @ONLY)
endfunction()

# add_standin_library(<variant> <ordinal>... [NEEDS_DEPENDENCY | NEEDS_HELPER])
# Builds the stand-in monitoring library as <output>/standin/<variant>/
# SensorBridge64.{so,dll}, exporting only the given entry points: by ordinal
# alone on Windows, as ordinal_<N> elsewhere. NEEDS_DEPENDENCY makes it
# import standin_dependency, with no search path that would find it;
# NEEDS_HELPER makes it import standin_helper, found beside it.
function(add_standin_library variant)
  cmake_parse_arguments(PARSE_ARGV 1 standin "NEEDS_DEPENDENCY;NEEDS_HELPER" "" "")
  set(target "standin_${variant}")
  set(folder "${RIGTAP_OUTPUT_DIR}/standin/${variant}")
  add_library(${target} SHARED $<TARGET_OBJECTS:standin_objects>)
  target_link_libraries(${target} PRIVATE nlohmann_json::nlohmann_json)
  if(standin_NEEDS_DEPENDENCY)
    target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/standin/needs_dependency.cc")
    target_link_libraries(${target} PRIVATE standin_dependency)
    set_target_properties(${target} PROPERTIES SKIP_BUILD_RPATH ON)
  endif()
  if(standin_NEEDS_HELPER)
    target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/standin/needs_helper.cc")
    target_link_libraries(${target} PRIVATE standin_helper)
    # The helper beside it, where the Windows loader looks first anyway.
    set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN")
  endif()
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME SensorBridge64
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY "${folder}"
    RUNTIME_OUTPUT_DIRECTORY "${folder}"
  )
  if(WIN32)
    set(exports "LIBRARY SensorBridge64.dll\nEXPORTS\n")
    foreach(ordinal IN LISTS standin_UNPARSED_ARGUMENTS)
      string(APPEND exports "  ordinal_${ordinal} @${ordinal} NONAME\n")
    endforeach()
    set(export_file "${CMAKE_CURRENT_BINARY_DIR}/${target}.def")
    write_if_changed("${export_file}" "${exports}")
    target_sources(${target} PRIVATE "${export_file}")
  else()
    set(exports "{\n  global:\n")
    foreach(ordinal IN LISTS standin_UNPARSED_ARGUMENTS)
      string(APPEND exports "    ordinal_${ordinal};\n")
    endforeach()
    string(APPEND exports "  local: *;\n};\n")
    set(export_file "${CMAKE_CURRENT_BINARY_DIR}/${target}.map")
    write_if_changed("${export_file}" "${exports}")
    target_link_options(${target} PRIVATE "-Wl,--version-script=${export_file}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${export_file}")
  endif()
endfunction()

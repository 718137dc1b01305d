# add_standin_library(<variant> <ordinal>...)
# Builds the stand-in monitoring library as <output>/standin/<variant>/
# SensorBridge64.{so,dll}, exporting only the given entry points: by ordinal
# alone on Windows, as ordinal_<N> elsewhere.
# A file written at every configure would be newer than the libraries that
# list it as a link dependency, and they would link again each time.
function(write_if_changed file content)
  file(CONFIGURE OUTPUT "${file}" CONTENT "${content}" @ONLY)
endfunction()

function(add_standin_library variant)
  set(target "standin_${variant}")
  set(folder "${RIGTAP_OUTPUT_DIR}/standin/${variant}")
  add_library(${target} SHARED "${PROJECT_SOURCE_DIR}/standin/sensor_bridge_standin.cc")
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${target} PRIVATE nlohmann_json::nlohmann_json)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME SensorBridge64
    PREFIX ""
    CXX_VISIBILITY_PRESET default
    LIBRARY_OUTPUT_DIRECTORY "${folder}"
    RUNTIME_OUTPUT_DIRECTORY "${folder}"
  )
  if(WIN32)
    set(exports "LIBRARY SensorBridge64.dll\nEXPORTS\n")
    foreach(ordinal IN LISTS ARGN)
      string(APPEND exports "  ordinal_${ordinal} @${ordinal} NONAME\n")
    endforeach()
    set(export_file "${CMAKE_CURRENT_BINARY_DIR}/${target}.def")
    write_if_changed("${export_file}" "${exports}")
    target_sources(${target} PRIVATE "${export_file}")
  else()
    set(exports "{\n  global:\n")
    foreach(ordinal IN LISTS ARGN)
      string(APPEND exports "    ordinal_${ordinal};\n")
    endforeach()
    string(APPEND exports "  local: *;\n};\n")
    set(export_file "${CMAKE_CURRENT_BINARY_DIR}/${target}.map")
    write_if_changed("${export_file}" "${exports}")
    target_link_options(${target} PRIVATE "-Wl,--version-script=${export_file}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${export_file}")
  endif()
endfunction()

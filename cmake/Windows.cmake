# Windows: both Node-API modules take the Node-API functions from the host
# executable through delay loading and import nothing but system DLLs.
# Included before the stand-in libraries are added.

set(NODE_API_DEF_DIR "${NODE_API_HEADERS_DIR}/../def" CACHE PATH
  "def folder of the node-api-headers package")

# One module-definition file that places every Node-API function in node.exe.
set(node_exports "")
foreach(part IN ITEMS js_native_api node_api)
  set(part_file "${NODE_API_DEF_DIR}/${part}.def")
  file(STRINGS "${part_file}" part_lines)
  list(FILTER part_lines EXCLUDE REGEX "^(NAME|EXPORTS)( |$)")
  list(JOIN part_lines "\n" part_text)
  string(APPEND node_exports "${part_text}\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${part_file}")
endforeach()
set(node_def "${CMAKE_CURRENT_BINARY_DIR}/node.def")
file(CONFIGURE OUTPUT "${node_def}" CONTENT "NAME NODE.EXE\nEXPORTS\n${node_exports}" @ONLY)

if(MSVC)
  set(node_import "${CMAKE_CURRENT_BINARY_DIR}/node.lib")
  add_custom_command(OUTPUT "${node_import}"
    COMMAND "${CMAKE_AR}" /nologo "/def:${node_def}" /name:node.exe /machine:x64 "/out:${node_import}"
    DEPENDS "${node_def}"
    VERBATIM)
  set(delay_load_options /DELAYLOAD:node.exe)
  set(delay_load_libraries delayimp)
else()
  set(node_import "${CMAKE_CURRENT_BINARY_DIR}/libnode_delay.a")
  add_custom_command(OUTPUT "${node_import}"
    COMMAND "${CMAKE_DLLTOOL}" -d "${node_def}" -D node.exe -y "${node_import}"
    DEPENDS "${node_def}"
    VERBATIM)
  # No MinGW runtime DLL to ship beside the modules or the stand-ins.
  set(static_runtime -static -static-libgcc -static-libstdc++)
  set(delay_load_options ${static_runtime} -Wl,--exclude-all-symbols)
  set(delay_load_libraries "")
  add_link_options(${static_runtime})
endif()
add_custom_target(node_import_library DEPENDS "${node_import}")
foreach(module IN ITEMS addon libinfo)
  target_link_options(${module} PRIVATE ${delay_load_options})
  add_dependencies(${module} node_import_library)
  target_sources(${module} PRIVATE src/addon/delay_load_hook_win.cc)
  target_link_libraries(${module} PRIVATE "${node_import}" ${delay_load_libraries})
endforeach()

# A cross build finds header-only packages in the build machine's /usr/include,
# whose C headers would shadow the cross compiler's. Offer just nlohmann/ from
# a folder of its own.
if(CMAKE_CROSSCOMPILING)
  get_target_property(json_includes nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
  list(GET json_includes 0 json_include)
  set(json_only "${CMAKE_CURRENT_BINARY_DIR}/json-include")
  file(MAKE_DIRECTORY "${json_only}")
  file(CREATE_LINK "${json_include}/nlohmann" "${json_only}/nlohmann" COPY_ON_ERROR SYMBOLIC)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${json_only}")
endif()

# The walker process, statically linked like the modules: no runtime DLL.
if(NOT MSVC)
  target_link_options(walker PRIVATE ${static_runtime})
endif()

# The Windows service host of `rigtap service` (src/service), beside the
# modules: a console program with the MinGW runtime linked in.
add_executable(rigtap_service
  src/service/main_win.cc
  src/service/command_line.cc
  src/service/host_output_win.cc
  src/service/rotating_log_win.cc
  src/service/service_control_win.cc
  src/service/service_run_win.cc
  src/core/windows_text_win.cc
)
target_include_directories(rigtap_service PRIVATE src)
target_compile_definitions(rigtap_service PRIVATE UNICODE _UNICODE)
if(NOT MSVC)
  target_link_options(rigtap_service PRIVATE -municode)
endif()
target_link_libraries(rigtap_service PRIVATE advapi32 shell32)
set_target_properties(rigtap_service PROPERTIES
  OUTPUT_NAME rigtap-service
  RUNTIME_OUTPUT_DIRECTORY "${RIGTAP_OUTPUT_DIR}"
)

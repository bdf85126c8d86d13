# Client code for a Wayland protocol, made from its XML by wayland-scanner at build time:
# kavirel_wayland_protocol(TARGET XML) adds the protocol's code to TARGET and its header
# (<name>-client.h, <name> being the XML file's name without .xml) to TARGET's include path.
find_package(PkgConfig REQUIRED)
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
pkg_get_variable(WAYLAND_SCANNER wayland-scanner wayland_scanner)
if(NOT WAYLAND_SCANNER)
  find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
endif()
enable_language(C)

function(kavirel_wayland_protocol target xml)
  get_filename_component(name ${xml} NAME_WE)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/wayland-protocols)
  set(header ${folder}/${name}-client.h)
  set(code ${folder}/${name}-protocol.c)
  add_custom_command(OUTPUT ${header} ${code}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
                     COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${header}
                     COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${code}
                     DEPENDS ${xml} VERBATIM)
  # The scanner's code is not ours to warn about.
  set_source_files_properties(${code} PROPERTIES COMPILE_OPTIONS "-w")
  target_sources(${target} PRIVATE ${header} ${code})
  target_include_directories(${target} PRIVATE ${folder})
  target_link_libraries(${target} PRIVATE PkgConfig::WAYLAND_CLIENT)
endfunction()

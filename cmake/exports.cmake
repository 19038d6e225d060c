# The shared library exports exactly the names of src/exports.txt: the list
# becomes the linker's version script, so that nothing else (C++ runtime
# pieces, helpers marked for the tests) reaches the dynamic symbol table.
set(MP3_EXPORTS_LIST ${CMAKE_SOURCE_DIR}/src/exports.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MP3_EXPORTS_LIST})
file(STRINGS ${MP3_EXPORTS_LIST} mp3_export_names REGEX "^[A-Za-z_][A-Za-z0-9_]*$")
list(JOIN mp3_export_names ";\n    " mp3_export_lines)
set(mp3_version_script ${CMAKE_BINARY_DIR}/omx_mp3enc_tavo.map)
file(CONFIGURE OUTPUT ${mp3_version_script}
  CONTENT "{\n  global:\n    ${mp3_export_lines};\n  local:\n    *;\n};\n")

include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,--version-script=${mp3_version_script}" MP3_HAVE_VERSION_SCRIPT)
if(MP3_HAVE_VERSION_SCRIPT)
  target_link_options(omx_mp3enc_tavo PRIVATE "-Wl,--version-script=${mp3_version_script}")
  set_property(TARGET omx_mp3enc_tavo APPEND PROPERTY LINK_DEPENDS ${mp3_version_script})
endif()

# MP3_LIBRARY_ONLY: the static library libomx_mp3enc_tavo.a and the headers,
# nothing that needs the host's packages. tools/cross adds its check
# programs on top (MP3_CROSS_CHECKS).
include(GNUInstallDirs)
install(TARGETS omx_mp3enc_tavo_static ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${MP3_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/omx_mp3enc_tavo)

if(MP3_CROSS_CHECKS)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tools/cross)
endif()

# Installation: the shared and the static library, the headers in
# include/omx_mp3enc_tavo/, mp3enc, a pkg-config file and a CMake package
# (omx_mp3enc_tavo::omx_mp3enc_tavo, omx_mp3enc_tavo::omx_mp3enc_tavo_static),
# the manual pages.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS omx_mp3enc_tavo omx_mp3enc_tavo_static EXPORT omx_mp3enc_tavoTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/omx_mp3enc_tavo)
install(FILES ${MP3_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/omx_mp3enc_tavo)
install(TARGETS mp3enc RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The pkg-config file finds its prefix from its own place, so that an
# install into any prefix (cmake --install --prefix) is usable as is.
file(RELATIVE_PATH mp3_pc_prefix "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
string(REGEX REPLACE "/$" "" mp3_pc_prefix "${mp3_pc_prefix}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/omx_mp3enc_tavo.pc.in
  ${CMAKE_BINARY_DIR}/omx_mp3enc_tavo.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/omx_mp3enc_tavo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(mp3_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/omx_mp3enc_tavo)
install(EXPORT omx_mp3enc_tavoTargets NAMESPACE omx_mp3enc_tavo:: DESTINATION ${mp3_cmake_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/omx_mp3enc_tavoConfig.cmake.in
  ${CMAKE_BINARY_DIR}/omx_mp3enc_tavoConfig.cmake INSTALL_DESTINATION ${mp3_cmake_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/omx_mp3enc_tavoConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/omx_mp3enc_tavoConfig.cmake
  ${CMAKE_BINARY_DIR}/omx_mp3enc_tavoConfigVersion.cmake DESTINATION ${mp3_cmake_dir})

# The manual pages (mp3enc's, the stream calls') and the licence.
install(FILES ${CMAKE_SOURCE_DIR}/tools/mp3enc/mp3enc.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/man/man3 DESTINATION ${CMAKE_INSTALL_MANDIR} FILES_MATCHING PATTERN "*.3")
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

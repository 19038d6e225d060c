# MP3_LIBRARY_ONLY: the subsystem objects as one static library,
# libomx_mp3enc_tavo.a, and the headers; nothing that needs the host's
# packages. tools/cross adds its check programs on top.
add_library(omx_mp3enc_tavo STATIC)
foreach(lib ${MP3_ALL_LIBS})
  target_sources(omx_mp3enc_tavo PRIVATE $<TARGET_OBJECTS:${lib}>)
endforeach()
set_target_properties(omx_mp3enc_tavo PROPERTIES LINKER_LANGUAGE CXX)
target_include_directories(omx_mp3enc_tavo PUBLIC
  $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include> $<INSTALL_INTERFACE:include>)

include(GNUInstallDirs)
install(TARGETS omx_mp3enc_tavo ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/mp3_enc.h ${CMAKE_SOURCE_DIR}/include/mp3_stream.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

if(MP3_CROSS_CHECKS)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tools/cross)
endif()

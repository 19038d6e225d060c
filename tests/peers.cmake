# Streams of every rate and mode decoded by ffmpeg and checked by mp3val.
if(TARGET mp3enc)
  add_test(NAME peer_decoders_accept_streams
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/support/peer_check.sh $<TARGET_FILE:mp3enc> ${CMAKE_BINARY_DIR}/peer_check)
  set_tests_properties(peer_decoders_accept_streams PROPERTIES LABELS peers TIMEOUT 600)
endif()

# Streams of the C API and of mp3enc at every rate, bit rate class, mode and
# rate control, through mp3check, mp3val, ffmpeg and gapless libmpg123.
if(TARGET mp3enc)
  # The command-line tests' helpers give it a temporary folder removed at the end.
  add_executable(test_peer_streams ${CMAKE_CURRENT_SOURCE_DIR}/peers/test_peer_streams.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/cli/cli_support.cpp)
  set(peer_libs)
  foreach(d ${MP3_SUBSYSTEMS})
    list(APPEND peer_libs mp3_${d})
  endforeach()
  mp3_link_group(test_peer_streams ${peer_libs})
  target_link_libraries(test_peer_streams PRIVATE mp3_test_support GTest::gtest_main)
  target_compile_definitions(test_peer_streams PRIVATE
    MP3ENC_PATH="$<TARGET_FILE:mp3enc>" MP3_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(test_peer_streams mp3enc)
  gtest_discover_tests(test_peer_streams DISCOVERY_TIMEOUT 60 PROPERTIES LABELS peers TIMEOUT 300)
endif()

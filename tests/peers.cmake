# Streams of every rate and mode decoded by ffmpeg and checked by mp3val.
if(TARGET mp3enc)
  add_test(NAME peer_decoders_accept_streams
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/support/peer_check.sh $<TARGET_FILE:mp3enc> ${CMAKE_BINARY_DIR}/peer_check)
  set_tests_properties(peer_decoders_accept_streams PROPERTIES LABELS peers TIMEOUT 600)
endif()

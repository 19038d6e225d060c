# The shared library exports the lifecycle calls and the named stage functions
# with C linkage, and nothing with C++ linkage.
add_test(NAME library_exports
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/support/check_exports.sh $<TARGET_FILE:omx_mp3enc_tavo>)
set_tests_properties(library_exports PROPERTIES LABELS exports)
add_test(NAME library_has_no_floating_point
  COMMAND ${CMAKE_SOURCE_DIR}/tools/check_no_float.sh $<TARGET_FILE:omx_mp3enc_tavo>)

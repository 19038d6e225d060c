# The shared library exports exactly the names of src/exports.txt.
add_test(NAME library_exports
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/support/check_exports.sh $<TARGET_FILE:omx_mp3enc_tavo> ${MP3_EXPORTS_LIST}
    ${MP3_PUBLIC_HEADERS})
set_tests_properties(library_exports PROPERTIES LABELS exports)
add_test(NAME library_has_no_floating_point
  COMMAND ${CMAKE_SOURCE_DIR}/tools/check_no_float.sh $<TARGET_FILE:omx_mp3enc_tavo>)

# The floating-point check must fail whenever it cannot vouch for a library:
# a missing file, an empty one, one objdump rejects, a library without the
# encoder, and one that does hold floating-point code.
add_library(float_check_float_code SHARED ${CMAKE_CURRENT_SOURCE_DIR}/support/float_check/float_code.cpp)
add_library(float_check_no_encoder SHARED ${CMAKE_CURRENT_SOURCE_DIR}/support/float_check/no_encoder.cpp)
target_compile_options(float_check_float_code PRIVATE -O2)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/float_check_empty.so "")
set(float_check_cases
  "missing=${CMAKE_CURRENT_BINARY_DIR}/float_check_missing.so"
  "empty=${CMAKE_CURRENT_BINARY_DIR}/float_check_empty.so"
  "not_a_binary=${CMAKE_SOURCE_DIR}/tools/check_no_float.sh"
  "no_encoder=$<TARGET_FILE:float_check_no_encoder>"
  "float_code=$<TARGET_FILE:float_check_float_code>")
foreach(c ${float_check_cases})
  string(REGEX REPLACE "=.*" "" name "${c}")
  string(REGEX REPLACE "^[^=]*=" "" path "${c}")
  add_test(NAME float_check_rejects_${name} COMMAND ${CMAKE_SOURCE_DIR}/tools/check_no_float.sh ${path})
  set_tests_properties(float_check_rejects_${name} PROPERTIES WILL_FAIL TRUE LABELS exports)
endforeach()

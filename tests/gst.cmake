# The GStreamer element: gst-inspect-1.0's check of the plugin, and
# pipelines through it (tests/gst, which sets up GStreamer's environment
# itself: the build's plugin folder on the search path, a registry of the
# build's own, plugins scanned in process). The inspection also writes the
# registry first, so that the pipeline tests only read it: scanning every
# installed plugin leaves GLib's interned strings to the leak checker.
if(TARGET gsttavomp3)
  set(gst_env "GST_PLUGIN_PATH=${CMAKE_BINARY_DIR}/gst" "GST_REGISTRY=${CMAKE_BINARY_DIR}/gst/registry.bin"
    "GST_REGISTRY_FORK=no")
  if(MP3_SANITIZE)
    # gst-inspect-1.0 is not instrumented: the sanitizers' run-time goes first.
    execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=libasan.so OUTPUT_VARIABLE asan_rt OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=libubsan.so OUTPUT_VARIABLE ubsan_rt OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND gst_env "LD_PRELOAD=${asan_rt}:${ubsan_rt}" "ASAN_OPTIONS=detect_leaks=0")
  endif()
  find_program(GST_INSPECT gst-inspect-1.0)
  if(GST_INSPECT)
    add_test(NAME gst_inspect_element COMMAND ${GST_INSPECT} tavomp3enc)
    set_tests_properties(gst_inspect_element PROPERTIES LABELS gst ENVIRONMENT "${gst_env}"
      FAIL_REGULAR_EXPRESSION "No such element|WARNING|CRITICAL" FIXTURES_SETUP gst_registry)
  else()
    message(STATUS "gst-inspect-1.0 not found: the plugin's inspection test is skipped")
  endif()

  pkg_check_modules(GST_TEST REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-check-1.0)
  add_executable(test_gst ${CMAKE_CURRENT_SOURCE_DIR}/gst/test_gst.cpp ${CMAKE_CURRENT_SOURCE_DIR}/cli/cli_support.cpp)
  target_link_libraries(test_gst PRIVATE mp3_test_support GTest::gtest_main PkgConfig::GST_TEST)
  target_compile_definitions(test_gst PRIVATE MP3ENC_PATH="" MP3_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(test_gst gsttavomp3)
  gtest_discover_tests(test_gst DISCOVERY_TIMEOUT 60 PROPERTIES LABELS gst TIMEOUT 120 FIXTURES_REQUIRED gst_registry)
endif()

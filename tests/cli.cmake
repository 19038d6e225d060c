# mp3enc end to end (test_cli) and an install into a temporary prefix.
if(TARGET mp3enc)
  file(GLOB cli_src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cli/*.cpp)
  add_executable(test_cli ${cli_src})
  pkg_check_modules(EBUR128_TEST REQUIRED IMPORTED_TARGET libebur128)
  target_link_libraries(test_cli PRIVATE mp3_test_support GTest::gtest_main pthread PkgConfig::EBUR128_TEST)
  target_compile_definitions(test_cli PRIVATE
    MP3ENC_PATH="$<TARGET_FILE:mp3enc>" MP3_BINARY_DIR="${CMAKE_BINARY_DIR}" MP3_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(test_cli mp3enc)
  gtest_discover_tests(test_cli DISCOVERY_TIMEOUT 60 PROPERTIES LABELS cli TIMEOUT 300)

  set(install_cflags "")
  if(MP3_SANITIZE)
    set(install_cflags "-fsanitize=address,undefined")
  endif()
  add_test(NAME install_and_link
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/cli/install_test.sh
      ${CMAKE_BINARY_DIR} ${CMAKE_C_COMPILER} ${CMAKE_COMMAND} "${install_cflags}")
  set_tests_properties(install_and_link PROPERTIES LABELS cli TIMEOUT 300)
endif()

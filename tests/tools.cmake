# mp3enc's own measurements, against maintained references.
if(TARGET mp3enc)
  pkg_check_modules(EBUR128_REF REQUIRED IMPORTED_TARGET libebur128)
  add_executable(test_tools ${CMAKE_CURRENT_SOURCE_DIR}/tools/test_loudness.cpp
    ${CMAKE_SOURCE_DIR}/tools/mp3enc/loudness.cpp)
  target_include_directories(test_tools PRIVATE ${CMAKE_SOURCE_DIR}/tools/mp3enc)
  target_link_libraries(test_tools PRIVATE GTest::gtest_main PkgConfig::EBUR128_REF)
  gtest_discover_tests(test_tools DISCOVERY_TIMEOUT 60 PROPERTIES LABELS tools)
endif()

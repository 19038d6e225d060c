# The shared library loaded at run time by a process that was not linked to
# it: a C program through dlopen, and Python through ctypes.
find_package(Threads REQUIRED)
add_executable(dlopen_encode ${CMAKE_CURRENT_SOURCE_DIR}/loader/dlopen_encode.c)
target_include_directories(dlopen_encode PRIVATE ${MP3_INCLUDE_DIRS})
target_link_libraries(dlopen_encode PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)
add_dependencies(dlopen_encode omx_mp3enc_tavo)
add_test(NAME library_loads_with_dlopen
  COMMAND sh -c "\"$1\" \"$2\" \"$3\" && mpg123 -q -t \"$3\"" sh
    $<TARGET_FILE:dlopen_encode> $<TARGET_FILE:omx_mp3enc_tavo> ${CMAKE_CURRENT_BINARY_DIR}/dlopen_encode.mp3)
set_tests_properties(library_loads_with_dlopen PROPERTIES LABELS loader)

# An instrumented library cannot be loaded into an uninstrumented Python.
if(NOT MP3_SANITIZE AND NOT MP3_TSAN)
  add_test(NAME library_loads_with_ctypes
    COMMAND ${Python3_EXECUTABLE} -c
      "import ctypes, os, sys; lib = ctypes.CDLL(sys.argv[1], mode=os.RTLD_NOW | os.RTLD_LOCAL); lib.mp3_enc_version.restype = ctypes.c_char_p; print(lib.mp3_enc_version().decode())"
      $<TARGET_FILE:omx_mp3enc_tavo>)
  set_tests_properties(library_loads_with_ctypes PROPERTIES LABELS loader PASS_REGULAR_EXPRESSION "^[0-9]+\\.[0-9]+\\.[0-9]+")
endif()

# s390x Linux, run under qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(MP3_CROSS_TRIPLE s390x-linux-gnu)
set(MP3_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux.cmake)

# i686 Linux, run under qemu-i386.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MP3_CROSS_TRIPLE i686-linux-gnu)
set(MP3_CROSS_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux.cmake)

# armhf Linux, run under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(MP3_CROSS_TRIPLE arm-linux-gnueabihf)
set(MP3_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux.cmake)

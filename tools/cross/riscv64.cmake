# riscv64 Linux, run under qemu-riscv64.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(MP3_CROSS_TRIPLE riscv64-linux-gnu)
set(MP3_CROSS_QEMU qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux.cmake)

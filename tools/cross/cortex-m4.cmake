# Bare-metal Cortex-M4 without FPU (arm-none-eabi, newlib-nano), run on
# qemu-system-arm's MPS2 AN386 board with semihosting. No threads, so the
# per-thread state is built as plain variables (MP3_NO_TLS).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(MP3_CPU_FLAGS "-mcpu=cortex-m4 -mthumb -mfloat-abi=soft")
set(CMAKE_C_FLAGS_INIT "${MP3_CPU_FLAGS} -ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "${MP3_CPU_FLAGS} -ffunction-sections -fdata-sections -fno-exceptions -fno-rtti -fno-threadsafe-statics -fstack-usage")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${MP3_CPU_FLAGS} --specs=nano.specs -nostartfiles -Wl,--gc-sections")
set(MP3_NO_TLS ON CACHE BOOL "no thread-local storage on this target")
set(MP3_BARE_METAL ON)

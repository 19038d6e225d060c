// Bare-metal start-up for the golden driver on an MPS2 AN386 board
// (Cortex-M4) under qemu: vector table, memory set-up, output and exit
// through semihosting, and the stack's high-water mark, found by filling
// the stack with a pattern before main and looking for the deepest word
// that changed.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

extern "C" {
extern void (*__init_array_start[])(), (*__init_array_end[])();
extern uint32_t __stack_bottom[], __stack_top[], __data_start[], __data_end[], __data_load[], __bss_start[],
    __bss_end[];
extern char __heap_start[], __heap_end[];
void reset_handler();
void fault_handler();
void *_sbrk(ptrdiff_t incr);
}

int golden_main();

namespace {

constexpr uint32_t kPaint = 0xC5C5C5C5u;

// Semihosting call: operation in r0, argument in r1.
int semihost(int op, const void *arg) {
    register int r0 __asm__("r0") = op;
    register const void *r1 __asm__("r1") = arg;
    __asm__ volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

[[noreturn]] void board_exit(bool ok) {
    // ADP_Stopped_ApplicationExit, or ADP_Stopped_RunTimeErrorUnknown.
    semihost(0x18, (const void *)(uintptr_t)(ok ? 0x20026 : 0x20023));
    for (;;) {
    }
}

char *heap_top = __heap_start;
uintptr_t library_entry = 0;  // lowest stack pointer a library call started at

void print_number(const char *label, uint32_t v);

}  // namespace

__attribute__((noinline)) void mark_stack() {
    // The caller's stack pointer is at most this frame's top.
    uintptr_t sp = (uintptr_t)__builtin_frame_address(0);
    if (library_entry == 0 || sp < library_entry) library_entry = sp;
}

void out_text(const char *s) {
    semihost(0x04, s);
    semihost(0x04, "\n");
}

namespace {

void print_number(const char *label, uint32_t v) {
    char line[64];
    size_t n = strlen(label);
    memcpy(line, label, n);
    char d[12];
    int k = 0;
    do d[k++] = (char)('0' + v % 10), v /= 10;
    while (v);
    while (k) line[n++] = d[--k];
    line[n] = 0;
    out_text(line);
}

// Lowest stack address written.
uintptr_t stack_deepest() {
    const uint32_t *p = __stack_bottom;
    while (p < __stack_top && *p == kPaint) p++;
    return (uintptr_t)p;
}

}  // namespace

namespace {

void paint_below(uint32_t *here) {
    for (uint32_t *p = __stack_bottom; p < here; p++) *p = kPaint;
}

}  // namespace

// The library's deepest stack since the start or the last checkpoint, as
// "<label>_library_stack_bytes N"; then the stack below is painted afresh.
__attribute__((noinline)) void checkpoint(const char *label) {
    char line[48];
    size_t n = strlen(label);
    memcpy(line, label, n);
    strcpy(line + n, "_library_stack_bytes ");
    print_number(line, (uint32_t)(library_entry - stack_deepest()));
    library_entry = 0;
    paint_below((uint32_t *)__builtin_frame_address(0) - 64);
}

extern "C" void *_sbrk(ptrdiff_t incr) {
    if (incr < 0 || __heap_end - heap_top < incr) return (void *)-1;
    char *p = heap_top;
    heap_top += incr;
    return p;
}

// newlib-nano's aligned_alloc needs posix_memalign, which it lacks. The
// board has no heap for aligned blocks: callers get ENOMEM (12).
extern "C" int posix_memalign(void **p, size_t, size_t) {
    *p = nullptr;
    return 12;
}

extern "C" void fault_handler() {
    out_text("FAULT");
    board_exit(false);
}

extern "C" void reset_handler() {
    for (uint32_t *d = __data_start, *s = __data_load; d < __data_end;) *d++ = *s++;
    for (uint32_t *d = __bss_start; d < __bss_end;) *d++ = 0;
    // Everything below this frame (less a margin for the calls below) is
    // painted; the frames of golden_main start underneath.
    paint_below((uint32_t *)__builtin_frame_address(0) - 64);
    for (void (**f)() = __init_array_start; f < __init_array_end; f++) (*f)();
    const int failed = golden_main();
    print_number("stack_bytes_since_last_checkpoint ", (uint32_t)((uintptr_t)__stack_top - stack_deepest()));
    print_number("heap_bytes ", (uint32_t)(heap_top - __heap_start));
    board_exit(failed == 0);
}

__attribute__((section(".vectors"), used)) void (*const vectors[16])() = {
    (void (*)())__stack_top, reset_handler, fault_handler, fault_handler, fault_handler, fault_handler, fault_handler,
    nullptr, nullptr, nullptr, nullptr, fault_handler, fault_handler, nullptr, fault_handler, fault_handler,
};

// Heap growth for the C library's allocator: upward from the end of static
// data, never into the stack reserve at the top of SRAM.
#include <cerrno>
#include <cstddef>
#include <cstdint>

extern "C" {
// Link-time addresses (the linker script).
extern uint8_t _end;             // first byte after .bss
extern uint8_t _estack;          // top of SRAM
extern uint8_t _Min_Stack_Size;  // absolute symbol: its address is the size

// Current heap end; null until the first call. Used by this unit only (it has
// external linkage so that it keeps its plain name in the symbol table).
uint8_t* __sbrk_heap_end = nullptr;

void* _sbrk(ptrdiff_t incr)
{
    const uint32_t stack_limit = reinterpret_cast<uintptr_t>(&_estack) - reinterpret_cast<uintptr_t>(&_Min_Stack_Size);
    const uintptr_t max_heap = stack_limit;

    if (__sbrk_heap_end == nullptr) {
        __sbrk_heap_end = &_end;
    }
    // Unsigned address arithmetic; the lower bound only matters for a negative
    // request, which the allocator never makes.
    const uintptr_t new_end = reinterpret_cast<uintptr_t>(__sbrk_heap_end) + static_cast<uintptr_t>(incr);
    if (new_end > max_heap || new_end < reinterpret_cast<uintptr_t>(&_end)) {
        errno = ENOMEM;
        return reinterpret_cast<void*>(-1);
    }
    uint8_t* const prev_heap_end = __sbrk_heap_end;
    __sbrk_heap_end = reinterpret_cast<uint8_t*>(new_end);
    return prev_heap_end;
}

}  // extern "C"

// Size-first versions of the C library's memory primitives. newlib's are
// unrolled word-at-a-time assembly (about 900 bytes together); here they only
// zero set-up records and serve the formatter's rarely used paths, so plain
// byte loops do. The optimize attribute stops GCC from turning the loops back
// into calls to these very functions.
#include <cstddef>
#include <cstdint>

#define COMPACT_LIBC [[gnu::optimize("no-tree-loop-distribute-patterns")]]

extern "C" {

COMPACT_LIBC void* memcpy(void* dst, const void* src, size_t n)
{
    auto* d = static_cast<uint8_t*>(dst);
    const auto* s = static_cast<const uint8_t*>(src);
    while (n-- != 0U) {
        *d++ = *s++;
    }
    return dst;
}

COMPACT_LIBC void* memmove(void* dst, const void* src, size_t n)
{
    auto* d = static_cast<uint8_t*>(dst);
    const auto* s = static_cast<const uint8_t*>(src);
    if (d <= s) {
        while (n-- != 0U) {
            *d++ = *s++;
        }
    } else {
        while (n-- != 0U) {
            d[n] = s[n];
        }
    }
    return dst;
}

COMPACT_LIBC void* memset(void* dst, int c, size_t n)
{
    auto* d = static_cast<uint8_t*>(dst);
    while (n-- != 0U) {
        *d++ = static_cast<uint8_t>(c);
    }
    return dst;
}

COMPACT_LIBC void* memchr(const void* src, int c, size_t n)
{
    const auto* s = static_cast<const uint8_t*>(src);
    for (; n != 0U; --n, ++s) {
        if (*s == static_cast<uint8_t>(c)) {
            return const_cast<uint8_t*>(s);
        }
    }
    return nullptr;
}

}  // extern "C"

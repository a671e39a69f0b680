// The C library pieces that the shared code and the compiler call: memory and string operations,
// the 64-bit division helpers, and a small formatter. Freestanding: nothing here calls DOS.
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

extern "C" {

// The compiler turns loops into calls of these; their own loops must not become calls again.
// memset and memcpy move four bytes an instruction (REP STOSD, REP MOVSD), then the last few: the
// renderer clears a DMA half's sums with memset when its first voice is silent, inside the timer
// interrupt, where a byte loop took some 8000 instructions. The direction flag is cleared first,
// as an interrupt handler may be entered with it set.
__attribute__((no_builtin)) void *memset(void *destination, int value, size_t count) {
    void *d = destination;
    size_t words = count >> 2;
    const uint32_t fill = (uint8_t)value * 0x01010101u;
    __asm__ volatile("cld\n\trep stosl\n\tmovl %[rest], %%ecx\n\trep stosb"
                     : "+D"(d), "+c"(words)
                     : "a"(fill), [rest] "d"(count & 3)
                     : "memory", "cc");
    return destination;
}

__attribute__((no_builtin)) void *memcpy(void *destination, const void *source, size_t count) {
    void *d = destination;
    const void *s = source;
    size_t words = count >> 2;
    __asm__ volatile("cld\n\trep movsl\n\tmovl %[rest], %%ecx\n\trep movsb"
                     : "+D"(d), "+S"(s), "+c"(words)
                     : [rest] "d"(count & 3)
                     : "memory", "cc");
    return destination;
}

__attribute__((no_builtin)) void *memmove(void *destination, const void *source, size_t count) {
    uint8_t *d = (uint8_t *)destination;
    const uint8_t *s = (const uint8_t *)source;
    if (d <= s || d >= s + count) {
        while (count--) *d++ = *s++;
    } else {
        d += count;
        s += count;
        while (count--) *--d = *--s;
    }
    return destination;
}

// Four bytes an instruction as well (REPE CMPSD), then byte by byte from the first unequal
// double word or through the last few: the mixer compares a short loop with its copy on every run.
__attribute__((no_builtin)) int memcmp(const void *a, const void *b, size_t count) {
    const uint8_t *x = (const uint8_t *)a;
    const uint8_t *y = (const uint8_t *)b;
    size_t words = count >> 2;
    if (words) {
        uint8_t unequal;
        __asm__ volatile("cld\n\trepe cmpsl\n\tsetne %[unequal]"
                         : "+S"(x), "+D"(y), "+c"(words), [unequal] "=q"(unequal)
                         :
                         : "memory", "cc");
        if (unequal) {
            x -= 4;
            y -= 4;
            count = 4;
        } else {
            count &= 3;
        }
    }
    for (; count; --count, ++x, ++y)
        if (*x != *y) return *x < *y ? -1 : 1;
    return 0;
}

__attribute__((no_builtin)) size_t strlen(const char *text) {
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

int strcmp(const char *a, const char *b) {
    while (*a && *a == *b) ++a, ++b;
    return (uint8_t)*a - (uint8_t)*b;
}

int strncmp(const char *a, const char *b, size_t count) {
    for (; count; --count, ++a, ++b) {
        if (*a != *b) return (uint8_t)*a - (uint8_t)*b;
        if (!*a) break;
    }
    return 0;
}

// ---- 64-bit division ------------------------------------------------------------------------
// compiler-rt's versions are protected-mode code; these are shift-and-subtract, one quotient bit
// per step, with a 32-bit shortcut for the common case.
uint64_t __udivmoddi4(uint64_t dividend, uint64_t divisor, uint64_t *remainder) {
    if (divisor == 0) {  // undefined in C; give something instead of a fault inside a handler
        if (remainder) *remainder = dividend;
        return ~(uint64_t)0;
    }
    if ((dividend >> 32) == 0 && (divisor >> 32) == 0) {
        const uint32_t n = (uint32_t)dividend, d = (uint32_t)divisor;
        if (remainder) *remainder = n % d;
        return n / d;
    }
    uint64_t quotient = 0, rest = 0;
    for (int bit = 63; bit >= 0; --bit) {
        rest = rest << 1 | ((dividend >> bit) & 1);
        if (rest >= divisor) {
            rest -= divisor;
            quotient |= (uint64_t)1 << bit;
        }
    }
    if (remainder) *remainder = rest;
    return quotient;
}

uint64_t __udivdi3(uint64_t a, uint64_t b) { return __udivmoddi4(a, b, nullptr); }

uint64_t __umoddi3(uint64_t a, uint64_t b) {
    uint64_t r;
    __udivmoddi4(a, b, &r);
    return r;
}

static uint64_t magnitude(int64_t v) { return v < 0 ? 0 - (uint64_t)v : (uint64_t)v; }

int64_t __divdi3(int64_t a, int64_t b) {
    const uint64_t q = __udivmoddi4(magnitude(a), magnitude(b), nullptr);
    return (a < 0) != (b < 0) ? (int64_t)(0 - q) : (int64_t)q;
}

int64_t __moddi3(int64_t a, int64_t b) {
    uint64_t r;
    __udivmoddi4(magnitude(a), magnitude(b), &r);
    return a < 0 ? (int64_t)(0 - r) : (int64_t)r;
}

// ---- Formatting -----------------------------------------------------------------------------
// The conversions the DOS programs use: %d %u %x %s %c %%, with a field width, the 0 and -
// flags, and the l and ll length modifiers.
int vsnprintf(char *out, size_t size, const char *format, va_list args) {
    size_t n = 0;
    auto put = [&](char c) {
        if (n + 1 < size) out[n] = c;
        ++n;
    };
    for (const char *f = format; *f; ++f) {
        if (*f != '%') {
            put(*f);
            continue;
        }
        ++f;
        bool zero = false, left = false;
        for (;; ++f) {
            if (*f == '0') zero = true;
            else if (*f == '-') left = true;
            else break;
        }
        if (left) zero = false;
        int width = 0;
        while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
        int longs = 0;
        while (*f == 'l') ++longs, ++f;
        char digits[24];
        int count = 0;
        const char *text = digits;
        bool negative = false;
        switch (*f) {
            case 'd':
            case 'u':
            case 'x': {
                uint64_t v;
                if (*f == 'd') {
                    const int64_t s = longs == 2 ? va_arg(args, long long)
                                                 : longs ? va_arg(args, long) : va_arg(args, int);
                    negative = s < 0;
                    v = magnitude(s);
                } else {
                    v = longs == 2 ? va_arg(args, unsigned long long)
                                   : longs ? va_arg(args, unsigned long) : va_arg(args, unsigned);
                }
                const unsigned base = *f == 'x' ? 16 : 10;
                char reversed[24];
                do {
                    reversed[count++] = "0123456789abcdef"[v % base];
                    v /= base;
                } while (v);
                for (int i = 0; i < count; ++i) digits[i] = reversed[count - 1 - i];
                break;
            }
            case 's':
                text = va_arg(args, const char *);
                if (!text) text = "(null)";
                count = (int)strlen(text);
                break;
            case 'c':
                digits[0] = (char)va_arg(args, int);
                count = 1;
                break;
            case '%':
                digits[0] = '%';
                count = 1;
                break;
            default:
                if (!*f) --f;
                continue;
        }
        int pad = width - count - (negative ? 1 : 0);
        if (negative && zero) put('-');
        while (!left && pad-- > 0) put(zero ? '0' : ' ');
        if (negative && !zero) put('-');
        for (int i = 0; i < count; ++i) put(text[i]);
        while (left && pad-- > 0) put(' ');
    }
    if (size) out[n < size ? n : size - 1] = 0;
    return (int)n;
}

int snprintf(char *out, size_t size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(out, size, format, args);
    va_end(args);
    return n;
}

}  // extern "C"

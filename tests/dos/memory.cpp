// MEMORY.EXE: the runtime's memcmp, memcpy and memset, which work four bytes an instruction,
// against byte-at-a-time loops: every length up to 70 at every alignment of each side, a
// difference at every place of a compare (both signs), and nothing written outside a copy or a
// fill. Prints "memory: <n> cases agree" with errorlevel 0, or the first disagreement with 1.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

namespace {

constexpr int LENGTH_MAX = 70;
constexpr int AREA = LENGTH_MAX + 16;

// Volatile, so that the compiler cannot turn these into the calls they check.
int reference_compare(const volatile uint8_t *x, const volatile uint8_t *y, int count) {
    for (int i = 0; i < count; ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return 0;
}

int sign(int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

uint8_t a[AREA], b[AREA];
long cases = 0;

bool fail(const char *what, int length, int offset_a, int offset_b, int at) {
    printf("memory: %s disagrees: length %d, offsets %d and %d, at %d\n", what, length, offset_a, offset_b, at);
    return false;
}

bool check_compare(int length, int oa, int ob) {
    for (int i = 0; i < AREA; ++i) a[i] = b[i] = (uint8_t)(i * 37 + 11);
    for (int i = 0; i < length; ++i) b[ob + i] = a[oa + i];
    if (memcmp(a + oa, b + ob, (size_t)length) != 0) return fail("memcmp of equal bytes", length, oa, ob, -1);
    ++cases;
    for (int at = 0; at < length; ++at) {
        for (int delta = -1; delta <= 1; delta += 2) {
            const uint8_t kept = b[ob + at];
            b[ob + at] = (uint8_t)(kept + delta);
            const int expected = reference_compare(a + oa, b + ob, length);
            if (sign(memcmp(a + oa, b + ob, (size_t)length)) != expected) return fail("memcmp", length, oa, ob, at);
            b[ob + at] = kept;
            ++cases;
        }
    }
    return true;
}

bool check_copy_and_fill(int length, int oa, int ob) {
    for (int i = 0; i < AREA; ++i) {
        a[i] = (uint8_t)(i * 13 + 5);
        b[i] = 0xEE;
    }
    memcpy(b + ob, a + oa, (size_t)length);
    for (int i = 0; i < AREA; ++i) {
        const bool inside = i >= ob && i < ob + length;
        if (b[i] != (inside ? a[oa + i - ob] : 0xEE)) return fail("memcpy", length, oa, ob, i);
    }
    memset(b + ob, 0x5A, (size_t)length);
    for (int i = 0; i < AREA; ++i) {
        const bool inside = i >= ob && i < ob + length;
        if (b[i] != (inside ? 0x5A : 0xEE)) return fail("memset", length, oa, ob, i);
    }
    cases += 2;
    return true;
}

}  // namespace

int main(int, char **) {
    for (int length = 0; length <= LENGTH_MAX; ++length)
        for (int oa = 0; oa < 4; ++oa)
            for (int ob = 0; ob < 4; ++ob)
                if (!check_compare(length, oa, ob) || !check_copy_and_fill(length, oa, ob)) return 1;
    printf("memory: %ld cases agree\n", cases);
    return 0;
}

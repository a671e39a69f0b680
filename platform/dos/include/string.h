/* The DOS runtime's memory operations (the compiler also emits calls to memcpy and memset). */
#ifndef MODPLAYER_DOS_STRING_H
#define MODPLAYER_DOS_STRING_H
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void *memset(void *destination, int value, size_t count);
void *memcpy(void *destination, const void *source, size_t count);
int memcmp(const void *a, const void *b, size_t count);

#ifdef __cplusplus
}
#endif
#endif

/* The DOS runtime's memory and string operations (the compiler also emits calls to memcpy and memset). */
#ifndef MODPLAYER_DOS_STRING_H
#define MODPLAYER_DOS_STRING_H
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void *memset(void *destination, int value, size_t count);
void *memcpy(void *destination, const void *source, size_t count);
int memcmp(const void *a, const void *b, size_t count);
void *memmove(void *destination, const void *source, size_t count);
size_t strlen(const char *text);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t count);

#ifdef __cplusplus
}
#endif
#endif

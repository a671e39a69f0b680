/* The DOS runtime's allocator over the program's own memory: only what the player and the mixer use. */
#ifndef MODPLAYER_DOS_STDLIB_H
#define MODPLAYER_DOS_STDLIB_H
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void *malloc(size_t size);               /* null when no block of that size is free */
void *calloc(size_t count, size_t size); /* zero-filled; null also when count * size overflows */
void free(void *block);                  /* null does nothing */

#ifdef __cplusplus
}
#endif
#endif

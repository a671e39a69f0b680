/* The DOS runtime's allocator over the program's own memory: what the player, the mixer and the programs use. */
#ifndef MODPLAYER_DOS_STDLIB_H
#define MODPLAYER_DOS_STDLIB_H
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void *malloc(size_t size);               /* null when no block of that size is free */
void *calloc(size_t count, size_t size); /* zero-filled; null also when count * size overflows */
void free(void *block);                  /* null does nothing */

/* Ends the program with the given errorlevel after the atexit functions (last registered first)
   and the runtime's own clean-up. */
__attribute__((noreturn)) void exit(int status);
int atexit(void (*function)(void));      /* 0, or -1 when the table of 8 is full */
char *getenv(const char *name);          /* the value in the DOS environment, or null */

#ifdef __cplusplus
}
#endif
#endif

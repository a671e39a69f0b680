/* The DOS runtime's streams over DOS file handles: only what the demo uses (its palette file and
   its one message on the standard error handle). */
#ifndef MODPLAYER_DOS_STDIO_H
#define MODPLAYER_DOS_STDIO_H
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FILE FILE;

extern FILE *stderr; /* DOS handle 2 */

#define SEEK_SET 0 /* the origins of int 21h function 42h */
#define SEEK_CUR 1
#define SEEK_END 2

FILE *fopen(const char *path, const char *mode); /* null when DOS refuses the file */
int fclose(FILE *stream);
int fseek(FILE *stream, long offset, int origin);
size_t fread(void *buffer, size_t size, size_t count, FILE *stream);
int fputs(const char *text, FILE *stream);

#ifdef __cplusplus
}
#endif
#endif

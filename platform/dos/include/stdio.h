/* The DOS runtime's stream subset: binary reading of files, and text to the standard handles. */
#ifndef MODPLAYER_DOS_STDIO_H
#define MODPLAYER_DOS_STDIO_H
#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DosFile FILE;
extern FILE *const stdout;
extern FILE *const stderr;

#define EOF (-1)
#ifndef SEEK_SET
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2
#endif

/* Only reading is offered: mode "r" or "rb". Result: the stream, or null. */
FILE *fopen(const char *path, const char *mode);
int fseek(FILE *stream, long offset, int whence); /* 0, or -1 */
size_t fread(void *buffer, size_t size, size_t count, FILE *stream); /* whole items read */
int fclose(FILE *stream);
/* Text to stdout or stderr, each line feed written as carriage return and line feed. */
int fputs(const char *text, FILE *stream);

int snprintf(char *out, size_t size, const char *format, ...);
/* Formatted text (as snprintf formats it, at most 511 characters a call) to a stream. */
int printf(const char *format, ...);
int fprintf(FILE *stream, const char *format, ...);
int vfprintf(FILE *stream, const char *format, va_list args);
int vsnprintf(char *out, size_t size, const char *format, va_list args);

#ifdef __cplusplus
}
#endif
#endif

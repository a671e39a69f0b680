/* The DOS runtime's file calls, over int 21h functions 3Fh, 40h, 42h and 3Eh. */
#ifndef MODPLAYER_DOS_UNISTD_H
#define MODPLAYER_DOS_UNISTD_H
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef __PTRDIFF_TYPE__ ssize_t;

/* Reads count bytes, in as many DOS calls as it takes (each moves at most 65535), unless the
   file ends first. Result: the bytes read, or -1 on an error. */
ssize_t read(int handle, void *buffer, size_t count);

/* Result: 0, or -1 on an error. */
int close(int handle);

#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2
typedef long off_t;
/* Result: the new position, or -1 on an error. */
off_t lseek(int handle, off_t offset, int whence);

/* Writes count bytes as they are. Result: the bytes written, or -1 on an error. */
ssize_t write(int handle, const void *buffer, size_t count);

#ifdef __cplusplus
}
#endif
#endif

/* The DOS runtime's file read and close, over int 21h functions 3Fh and 3Eh. */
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

#ifdef __cplusplus
}
#endif
#endif

/* The DOS runtime's file open, over int 21h function 3Dh. */
#ifndef MODPLAYER_DOS_FCNTL_H
#define MODPLAYER_DOS_FCNTL_H

#ifdef __cplusplus
extern "C" {
#endif

#define O_RDONLY 0x0000 /* access mode 0 of function 3Dh */
#define O_BINARY 0x8000 /* bytes as stored; the runtime never translates line ends anyway */

/* Result: a file handle, or -1 when DOS refuses the file. */
int open(const char *path, int flags, ...);

#ifdef __cplusplus
}
#endif
#endif

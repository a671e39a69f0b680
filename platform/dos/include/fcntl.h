/* The DOS runtime's file open, over int 21h functions 3Dh and 3Ch. */
#ifndef MODPLAYER_DOS_FCNTL_H
#define MODPLAYER_DOS_FCNTL_H

#ifdef __cplusplus
extern "C" {
#endif

#define O_RDONLY 0x0000 /* access mode 0 of function 3Dh */
#define O_WRONLY 0x0001
#define O_RDWR 0x0002
#define O_CREAT 0x0100  /* with O_TRUNC: function 3Ch, which creates or empties the file */
#define O_TRUNC 0x0200
#define O_BINARY 0x8000 /* bytes as stored; the runtime never translates line ends anyway */

/* Result: a file handle, or -1 when DOS refuses the file. */
int open(const char *path, int flags, ...);

#ifdef __cplusplus
}
#endif
#endif

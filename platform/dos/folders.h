// Folders as DOS knows them, for a program's messages that name where it looked.
#pragma once
#include <stddef.h>

// Whether DOS has a folder of this name (int 21h AX=4300h: attribute 10h).
bool dos_is_folder(const char *path);

// The current drive and folder as DOS writes them, "C:\GAMES" (int 21h AH=19h and AH=47h).
// Result: false when DOS refuses or the text does not fit.
bool dos_current_folder(char *text, size_t size);

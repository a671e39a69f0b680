// What a DOS program may call beyond platform/platform.h and the C library subset: the share of
// the processor the interrupt handlers take, the heap's room, the keys without waiting, and names,
// handles and folders as DOS knows them.
#pragma once
#include <stddef.h>
#include <stdint.h>

// The 8254 clocks spent in the interrupt handlers' bodies since the start, for a program that
// shows the share of the processor they take.
uint32_t isr_clocks_spent(void);
// The divisor counter 0 counts down from, which the measurement needs (65536 as 0).
void isr_clock_divisor_set(uint32_t divisor);
// Runs `call` and gives the 8254 clocks it took, measured as the handlers' are (for a call
// shorter than one period of the divisor in force): a polling program's player_poll.
uint32_t clocks_spent_in(void (*call)(void));

// The largest block malloc could give now.
uint32_t heap_largest_free(void);

// A key if one is waiting, else -1 (standard input as console_read_key reads it; a redirected
// file that has ended gives -1 from then on). Keys without a code come as 0, then the scan code.
int console_poll_key(void);

// DOS's attributes of a name (int 21h AX=4300h: 10h a folder, 01h read-only, ...). Result: -1
// when DOS knows no such file or folder.
int file_attributes(const char *path);
// True when the open handle is a device (CON, NUL, a port), not a file (int 21h AX=4400h).
bool file_is_device(int handle);
// Whether DOS has a folder of this name (attribute 10h).
bool dos_is_folder(const char *path);
// The current drive and folder as DOS writes them, "C:\GAMES" (int 21h AH=19h and AH=47h).
// Result: false when DOS refuses or the text does not fit.
bool dos_current_folder(char *text, size_t size);

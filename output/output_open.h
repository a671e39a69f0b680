// Opening and closing the Sound Blaster output: all the player needs of the driver.
#pragma once
#include <stdint.h>

// Opens the device. Result: true on success; false if already open, an argument is out of range
// (the rate: output/dsp_rate.h), the DSP did not answer its reset, or no DOS memory was
// available. It sets the reason player_last_failure gives (player/failure.h): PLAYER_FAILURE_NONE
// on success.
bool output_open(uint8_t voice_count, uint16_t mix_rate, uint16_t port, uint8_t irq,
                 uint8_t dma_channel, uint8_t polling);

// Closes the device in the reverse order of opening; a closed device is left alone.
void output_close(void);

// Whether the card takes the data, as the readings of the DMA controller's count (the renderer's)
// show it against the BIOS clock: NOT_YET from the output's start until the count first moves,
// and while the output is closed; TAKING from then on; STALLED once the count has stood still for
// about a second (19 ticks of the BIOS clock, over at least 8 readings). Foreground only.
enum OutputIntake { OUTPUT_INTAKE_NOT_YET, OUTPUT_INTAKE_TAKING, OUTPUT_INTAKE_STALLED };
OutputIntake output_intake(void);

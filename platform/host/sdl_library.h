// SDL2, loaded the first time live sound or a window asks for it. Debian's libSDL2 brings some
// fifty shared libraries with it (X11, Wayland, PulseAudio, ALSA ...); a program that only
// renders into a file, or a test in simulated time, never maps any of them.
#pragma once
#include <SDL.h>

// The SDL calls the modelled PC makes, each under its SDL name without the prefix.
struct SdlLibrary {
    decltype(&SDL_GetError) GetError;
    decltype(&SDL_SetHint) SetHint;
    decltype(&SDL_InitSubSystem) InitSubSystem;
    decltype(&SDL_QuitSubSystem) QuitSubSystem;
    decltype(&SDL_GetTicks) GetTicks;
    decltype(&SDL_GetCurrentAudioDriver) GetCurrentAudioDriver;
    // live sound
    decltype(&SDL_OpenAudioDevice) OpenAudioDevice;
    decltype(&SDL_CloseAudioDevice) CloseAudioDevice;
    decltype(&SDL_PauseAudioDevice) PauseAudioDevice;
    decltype(&SDL_LockAudioDevice) LockAudioDevice;
    decltype(&SDL_UnlockAudioDevice) UnlockAudioDevice;
    // the window
    decltype(&SDL_CreateWindow) CreateWindow;
    decltype(&SDL_DestroyWindow) DestroyWindow;
    decltype(&SDL_HideWindow) HideWindow;
    decltype(&SDL_CreateRenderer) CreateRenderer;
    decltype(&SDL_DestroyRenderer) DestroyRenderer;
    decltype(&SDL_CreateTexture) CreateTexture;
    decltype(&SDL_DestroyTexture) DestroyTexture;
    decltype(&SDL_UpdateTexture) UpdateTexture;
    decltype(&SDL_SetRenderDrawColor) SetRenderDrawColor;
    decltype(&SDL_RenderClear) RenderClear;
    decltype(&SDL_RenderCopy) RenderCopy;
    decltype(&SDL_RenderPresent) RenderPresent;
    decltype(&SDL_StartTextInput) StartTextInput;
    decltype(&SDL_PollEvent) PollEvent;
};

// The library, loaded on the first call (any thread; later calls return at once). Result: null
// when libSDL2 is not installed or lacks a call, with sdl_library_error saying which; the
// program then goes on without sound or without a window, as it does without a device.
const SdlLibrary *sdl_library(void);
const char *sdl_library_error(void);  // "" once loaded

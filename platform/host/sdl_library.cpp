#include "platform/host/sdl_library.h"

#include <dlfcn.h>
#include <stdio.h>

#include <mutex>

namespace {

// The runtime name (libsdl2-2.0-0), present wherever SDL2 programs run; the development link
// name libSDL2.so exists only where libsdl2-dev is installed.
constexpr const char *SDL_SONAME = "libSDL2-2.0.so.0";

SdlLibrary sdl;
const SdlLibrary *loaded = nullptr;
char error[320];
std::once_flag once;

template <typename Call>
bool resolve(void *handle, const char *name, Call *call) {
    *call = reinterpret_cast<Call>(dlsym(handle, name));
    if (*call) return true;
    snprintf(error, sizeof error, "%s has no %s", SDL_SONAME, name);
    return false;
}

void load(void) {
    // Kept loaded for the life of the process: SDL's own threads and exit handlers live in it.
    void *handle = dlopen(SDL_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = dlerror();
        snprintf(error, sizeof error, "%s", why ? why : "cannot load SDL2");
        return;
    }
#define SDL_RESOLVE(name) resolve(handle, "SDL_" #name, &sdl.name)
    const bool complete =
        SDL_RESOLVE(GetError) && SDL_RESOLVE(SetHint) && SDL_RESOLVE(InitSubSystem) &&
        SDL_RESOLVE(QuitSubSystem) && SDL_RESOLVE(GetTicks) && SDL_RESOLVE(GetCurrentAudioDriver) && SDL_RESOLVE(OpenAudioDevice) &&
        SDL_RESOLVE(CloseAudioDevice) && SDL_RESOLVE(PauseAudioDevice) &&
        SDL_RESOLVE(LockAudioDevice) && SDL_RESOLVE(UnlockAudioDevice) &&
        SDL_RESOLVE(CreateWindow) && SDL_RESOLVE(DestroyWindow) && SDL_RESOLVE(HideWindow) &&
        SDL_RESOLVE(CreateRenderer) && SDL_RESOLVE(DestroyRenderer) &&
        SDL_RESOLVE(CreateTexture) && SDL_RESOLVE(DestroyTexture) && SDL_RESOLVE(UpdateTexture) &&
        SDL_RESOLVE(SetRenderDrawColor) && SDL_RESOLVE(RenderClear) && SDL_RESOLVE(RenderCopy) &&
        SDL_RESOLVE(RenderPresent) && SDL_RESOLVE(StartTextInput) && SDL_RESOLVE(PollEvent);
#undef SDL_RESOLVE
    if (complete) loaded = &sdl;
}

}  // namespace

const SdlLibrary *sdl_library(void) {
    std::call_once(once, load);
    return loaded;
}

const char *sdl_library_error(void) { return loaded ? "" : error; }

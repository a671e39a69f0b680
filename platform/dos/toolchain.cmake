# The DOS target: 32-bit code for flat protected-mode segments, freestanding, linked by ld.lld into
# MZ .EXE images. Used by the "dos" preset; the host's compilers are not involved.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_ASM_COMPILER clang)
set(CMAKE_LINKER ld.lld)
foreach(lang C CXX ASM)
  set(CMAKE_${lang}_COMPILER_TARGET i386-unknown-none-elf)
endforeach()
# Nothing can be linked and run at configure time.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(MODPLAYER_DOS ON CACHE BOOL "Build the DOS programs" FORCE)

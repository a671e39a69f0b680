# The DOS programs (preset "dos"): the shared player, mixer, output and demo code compiled as 32-bit
# code for flat protected-mode segments, over the runtime of platform/dos/pm (a DPMI client, with a
# host of its own for plain DOS), each program one MZ .EXE. Included by the top-level
# CMakeLists.txt in place of the host build.
enable_language(ASM)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-resource-dir
                OUTPUT_VARIABLE DOS_RESOURCE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
set(DOS_TARGET_FLAGS -march=i386 -ffreestanding -fno-pic)
set(DOS_CXX_FLAGS ${DOS_TARGET_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-asynchronous-unwind-tables -fno-unwind-tables -ffunction-sections -fdata-sections
    -nostdinc -nostdinc++ -Os
    # Only the compiler's own headers (stdint.h, stdarg.h...), given as an option: CMake drops
    # include directories it takes for the compiler's implicit ones.
    -isystem ${DOS_RESOURCE_DIR}/include)
set(DOS_INCLUDES ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
set(DOS_SYSTEM_INCLUDES ${CMAKE_SOURCE_DIR}/platform/dos/include)
set(DOS_LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/platform/dos/pm/pm.ld)
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_LINKER> -static --oformat=binary --gc-sections <LINK_FLAGS> -Map <TARGET>.map <OBJECTS> <LINK_LIBRARIES> -o <TARGET>")

function(dos_target target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${DOS_CXX_FLAGS} ${MODPLAYER_WARNINGS}>
    $<$<COMPILE_LANGUAGE:ASM>:${DOS_TARGET_FLAGS}>)
  target_include_directories(${target} PRIVATE ${DOS_INCLUDES})
  target_include_directories(${target} SYSTEM PRIVATE ${DOS_SYSTEM_INCLUDES})
endfunction()

file(GLOB DOS_RUNTIME_SOURCES CONFIGURE_DEPENDS platform/dos/pm/*.cpp)
add_library(dos_runtime OBJECT ${DOS_RUNTIME_SOURCES} platform/dos/libc.cpp)
dos_target(dos_runtime)
add_library(dos_start OBJECT platform/dos/pm/start.S)
dos_target(dos_start)
# Test builds of the start-up whose processor reads are replaced: the flags as a 286 gives them, or
# the PE bit as EMM386 leaves it. They must refuse to run.
foreach(pretend 286 V86)
  add_library(dos_start_${pretend} OBJECT platform/dos/pm/start.S)
  dos_target(dos_start_${pretend})
  target_compile_definitions(dos_start_${pretend} PRIVATE PRETEND_${pretend})
endforeach()

file(GLOB DOS_PLAYER_SOURCES CONFIGURE_DEPENDS player/*.cpp mixer/*.cpp output/*.cpp)
add_library(dos_player STATIC ${DOS_PLAYER_SOURCES})
dos_target(dos_player)
# The player runs inside the timer interrupt: there speed counts more than size (the options
# after -Os win).
target_compile_options(dos_player PRIVATE -O2)
file(GLOB DOS_DEMO_SOURCES CONFIGURE_DEPENDS demo/*.cpp)
list(FILTER DOS_DEMO_SOURCES EXCLUDE REGEX ".*/main\\.cpp$")
add_library(dos_demo STATIC ${DOS_DEMO_SOURCES})
dos_target(dos_demo)

# One .EXE program from its sources and the libraries it uses.
function(dos_program_started_by name start)
  add_executable(${name} ${ARGN} $<TARGET_OBJECTS:${start}> $<TARGET_OBJECTS:dos_runtime>)
  dos_target(${name})
  target_link_libraries(${name} PRIVATE dos_demo dos_player)
  set_target_properties(${name} PROPERTIES OUTPUT_NAME ${name} SUFFIX .EXE LINK_DEPENDS ${DOS_LINKER_SCRIPT}
                        LINK_FLAGS "-T ${DOS_LINKER_SCRIPT}")
endfunction()

function(dos_program name)
  dos_program_started_by(${name} dos_start ${ARGN})
endfunction()

dos_program(DEMO platform/dos/main/demo.cpp)
# MODPLAY.EXE: modplay's core as an archive beside the player, so that it takes the parts it calls.
file(GLOB DOS_MODPLAY_SOURCES CONFIGURE_DEPENDS tools/modplay/dos/*.cpp)
file(GLOB DOS_MODPLAY_CORE_SOURCES CONFIGURE_DEPENDS tools/modplay/core/*.cpp)
add_library(dos_modplay_core STATIC ${DOS_MODPLAY_CORE_SOURCES})
dos_target(dos_modplay_core)
dos_program(MODPLAY ${DOS_MODPLAY_SOURCES})
target_link_libraries(MODPLAY PRIVATE dos_modplay_core)
# Test tools for DOSBox runs: each tests/dos/*.cpp is one program, named after its file.
file(GLOB DOS_TEST_TOOLS CONFIGURE_DEPENDS tests/dos/*.cpp)
foreach(source ${DOS_TEST_TOOLS})
  get_filename_component(name ${source} NAME_WE)
  string(TOUPPER ${name} name)
  dos_program(${name} ${source})
endforeach()
dos_program_started_by(PM286 dos_start_286 platform/dos/main/demo.cpp)
dos_program_started_by(PMV86 dos_start_V86 platform/dos/main/demo.cpp)

# The README's library example, built from its very text: PLAYSONG.EXE.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/README.md)
file(READ ${CMAKE_SOURCE_DIR}/README.md DOS_README)
string(FIND "${DOS_README}" "<!-- library example: play_song.cpp -->" DOS_EXAMPLE_AT)
if(DOS_EXAMPLE_AT LESS 0)
  message(FATAL_ERROR "README.md holds no library example")
endif()
string(SUBSTRING "${DOS_README}" ${DOS_EXAMPLE_AT} -1 DOS_EXAMPLE)
string(FIND "${DOS_EXAMPLE}" "```c++\n" DOS_EXAMPLE_AT)
math(EXPR DOS_EXAMPLE_AT "${DOS_EXAMPLE_AT} + 7")
string(SUBSTRING "${DOS_EXAMPLE}" ${DOS_EXAMPLE_AT} -1 DOS_EXAMPLE)
string(FIND "${DOS_EXAMPLE}" "\n```" DOS_EXAMPLE_END)
string(SUBSTRING "${DOS_EXAMPLE}" 0 ${DOS_EXAMPLE_END} DOS_EXAMPLE)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/example/play_song.cpp CONTENT "${DOS_EXAMPLE}\n" @ONLY)
dos_program(PLAYSONG ${CMAKE_BINARY_DIR}/example/play_song.cpp)

# Writes the modelled video BIOS's 8 x 8 font as C++ initialisers: the 256 glyphs of console-data's
# iso01a-8x8.psf.gz, which match the VGA BIOS's on every printable ASCII character (checked glyph
# by glyph against DOSBox). Run at build time: cmake -DPSF=... -DOUT=... -P bios_font.cmake
execute_process(COMMAND gzip -dc ${PSF} OUTPUT_FILE ${OUT}.psf RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot read ${PSF} (the console-data package has it)")
endif()
file(READ ${OUT}.psf hex HEX)
file(REMOVE ${OUT}.psf)
# PSF1: magic 36 04, a mode byte, the glyph height (8), then the glyphs, 8 bytes each.
string(SUBSTRING "${hex}" 0 4 magic)
string(SUBSTRING "${hex}" 6 2 height)
if(NOT magic STREQUAL "3604" OR NOT height STREQUAL "08")
  message(FATAL_ERROR "${PSF} is not a PSF1 font of 8-pixel glyphs")
endif()
string(SUBSTRING "${hex}" 8 4096 glyphs)  # 256 glyphs x 8 bytes x 2 digits
set(byte "([0-9a-f][0-9a-f])")
string(REGEX REPLACE "${byte}${byte}${byte}${byte}${byte}${byte}${byte}${byte}"
       "{0x\\1, 0x\\2, 0x\\3, 0x\\4, 0x\\5, 0x\\6, 0x\\7, 0x\\8},\n" glyphs "${glyphs}")
file(WRITE ${OUT} "// Generated from ${PSF} by platform/host/bios_font.cmake.\n${glyphs}\n")

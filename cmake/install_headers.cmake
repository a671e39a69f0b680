# Installs the library's public headers under <prefix>/include/modplayer/ (the umbrella
# include/modplayer/modplayer.h at its top), each include of another of them rewritten from
# "player/song.h" to <modplayer/player/song.h>. Run by `cmake --install`, with
# MODPLAYER_SOURCE_DIR, MODPLAYER_STAGING_DIR, MODPLAYER_HEADERS and MODPLAYER_INCLUDE_DESTINATION
# set by the install rules.
foreach(header IN LISTS MODPLAYER_HEADERS)
  file(READ "${MODPLAYER_SOURCE_DIR}/${header}" text)
  string(REGEX REPLACE "#include \"((player|mixer|output|platform)/[^\"]+)\"" "#include <modplayer/\\1>"
         text "${text}")
  file(WRITE "${MODPLAYER_STAGING_DIR}/${header}" "${text}")
  get_filename_component(folder "${header}" DIRECTORY)
  # The umbrella lies in include/modplayer/ in the tree and at the top of the installed folder.
  string(REGEX REPLACE "^include/modplayer/?" "" folder "${folder}")
  file(INSTALL DESTINATION "${MODPLAYER_INCLUDE_DESTINATION}/${folder}" TYPE FILE
       FILES "${MODPLAYER_STAGING_DIR}/${header}")
endforeach()

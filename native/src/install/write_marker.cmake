# Writes FOLDER/install-folder.txt: the marker that makes FOLDER an install
# folder of Auro VERSION and lists everything in it, so that an update
# replaces or deletes nothing that Auro did not put there.
#
#   cmake -DFOLDER=<install folder> -DVERSION=<version> -P write_marker.cmake
if(NOT IS_DIRECTORY "${FOLDER}" OR NOT VERSION)
  message(FATAL_ERROR "write_marker.cmake needs FOLDER (an existing folder) and VERSION")
endif()
set(marker "${FOLDER}/install-folder.txt")
file(REMOVE "${marker}")
file(GLOB_RECURSE found LIST_DIRECTORIES true RELATIVE "${FOLDER}" "${FOLDER}/*")
list(SORT found)
set(text "# This folder is an installed Auro. Its updates replace the whole folder and\n")
string(APPEND text "# are refused while it holds anything not listed here, so keep nothing of\n")
string(APPEND text "# your own in it: settings and models live in ~/.config/net.jvw.auro and\n")
string(APPEND text "# ~/.local/share/net.jvw.auro.\n")
string(APPEND text "version ${VERSION}\n")
foreach(entry IN LISTS found)
  if(IS_SYMLINK "${FOLDER}/${entry}")
    message(FATAL_ERROR "the install folder holds a link, which no update could carry: ${entry}")
  elseif(IS_DIRECTORY "${FOLDER}/${entry}")
    string(APPEND text "entry ${entry}/\n")
  else()
    string(APPEND text "entry ${entry}\n")
  endif()
endforeach()
file(WRITE "${marker}" "${text}")

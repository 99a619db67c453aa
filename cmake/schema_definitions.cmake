# vostrel_check_dbd_definitions(<definitions folder>)
#   Stops the configuration when the WoWDBDefs definitions the built-in schema
#   catalog is generated from are not the ones cmake/wowdbdefs.sha256 names:
#   another set of definitions makes another catalog, and the tests were written
#   against this one. The hash is that of the list "<sha256>  <file name>" of
#   every definitions/*.dbd in C order, as
#     cd definitions && LC_ALL=C ls *.dbd | xargs sha256sum | sha256sum
#   prints it (about half a second for the whole set).
function(vostrel_check_dbd_definitions defs)
  set(pin_file ${PROJECT_SOURCE_DIR}/cmake/wowdbdefs.sha256)
  file(STRINGS ${pin_file} pinned REGEX "^[0-9a-f]+$" LIMIT_COUNT 1)
  file(GLOB names LIST_DIRECTORIES false RELATIVE ${defs} ${defs}/*.dbd)
  list(SORT names)
  set(listing "")
  foreach(name IN LISTS names)
    file(SHA256 ${defs}/${name} h)
    string(APPEND listing "${h}  ${name}\n")
  endforeach()
  string(SHA256 actual "${listing}")
  if(NOT actual STREQUAL pinned)
    list(LENGTH names count)
    message(FATAL_ERROR
      "vostrel: the WoWDBDefs definitions in ${defs} (${count} files) are not the "
      "ones this source is built against: their content hash is ${actual}, "
      "${pin_file} expects ${pinned}.\n"
      "Point VOSTREL_DBD_DIR at the pinned definitions; when moving to new ones on "
      "purpose, write their hash into ${pin_file}.")
  endif()
endfunction()

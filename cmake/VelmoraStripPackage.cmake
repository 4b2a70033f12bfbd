# Run by CPack on the package's staging folder before the .deb is made:
# strips every ELF file as Debian's own packaging does, so that the compiler's
# notes (.comment, .note) go along with the symbols; a plain `strip`, which
# CPACK_STRIP_FILES runs, leaves them. Libraries keep only their dynamic
# symbols (--strip-unneeded).
file(GLOB_RECURSE files LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file IN LISTS files)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  set(options --remove-section=.comment --remove-section=.note)
  if(file MATCHES "\\.so(\\.[0-9.]+)?$")
    list(APPEND options --strip-unneeded)
  endif()
  execute_process(COMMAND "${CPACK_VELMORA_STRIP}" ${options} "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${CPACK_VELMORA_STRIP} failed on ${file}")
  endif()
endforeach()

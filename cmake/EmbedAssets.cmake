# cmake -DOUT=header -DASSETS="NAME NAME..." -DNAME=file... -P EmbedAssets.cmake
# Writes a header with one raw string constant per file, so that the program
# serves its page without reading files at run time.
set(text "/* Generated from front/web by cmake/EmbedAssets.cmake; do not edit. */\n#pragma once\n")
separate_arguments(names UNIX_COMMAND "${ASSETS}")
foreach(name ${names})
  set(file "${${name}}")
  file(READ "${file}" content)
  string(FIND "${content}" ")QELASSET\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} holds the raw string's end marker")
  endif()
  string(APPEND text "inline constexpr const char ${name}[] = R\"QELASSET(${content})QELASSET\";\n")
endforeach()
file(WRITE "${OUT}.tmp" "${text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)

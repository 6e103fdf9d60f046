# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAME=<symbol> -DNAMESPACE=<ns> [-DAS=UTF-16LE] -P embed.cmake
# Writes the file's bytes as an array the program links. With AS=UTF-16LE the
# file is ASCII text and the array holds it as a Windows text file: a byte
# order mark, then UTF-16 little-endian with every line break CR LF (a CR LF
# of the file counts as one line break).
file(READ "${INPUT}" hex HEX)
if(DEFINED AS AND NOT AS STREQUAL "")
  if(NOT AS STREQUAL "UTF-16LE")
    message(FATAL_ERROR "embed.cmake: AS=${AS} is not known; UTF-16LE is")
  endif()
  string(REGEX MATCHALL "[0-9a-f][0-9a-f]" chars "${hex}")
  set(beyond "${chars}")
  list(FILTER beyond INCLUDE REGEX "^[89a-f]")
  if(beyond)
    message(FATAL_ERROR "${INPUT}: only ASCII text is written as UTF-16LE")
  endif()
  # Separated by commas, so that each match below is a whole character.
  list(JOIN chars "," text)
  string(REPLACE "0d,0a" "0a" text "${text}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\100" text "${text}")
  string(REPLACE "0a00" "0d000a00" text "${text}")
  string(REPLACE "," "" hex "fffe${text}")
endif()
string(LENGTH "${hex}" length)
math(EXPR size "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n  " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n#include <cstddef>\nnamespace ${NAMESPACE} {\n"
  "extern const unsigned char ${NAME}[];\nextern const size_t ${NAME}Size;\n"
  "const unsigned char ${NAME}[] = {\n  ${bytes}0};\nconst size_t ${NAME}Size = ${size};\n}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")

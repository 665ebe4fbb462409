# cmake -DTREE=<build folder> -P RunPathCheck.cmake
# Fails when a program or shared library under TREE has an empty entry in its
# run path: the loader takes one for the current folder, so the binary would
# load libraries of the same names from whatever folder it is started in.
cmake_minimum_required(VERSION 3.25)

file(GLOB_RECURSE candidates LIST_DIRECTORIES false "${TREE}/*")
set(checked 0)
set(faults "")
foreach(file IN LISTS candidates)
  # Programs have no extension; shared libraries end in .so.
  get_filename_component(name "${file}" NAME)
  if(file MATCHES "/CMakeFiles/" OR IS_SYMLINK "${file}" OR NOT (name MATCHES "\\.so$" OR NOT name MATCHES "\\."))
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  execute_process(COMMAND readelf -d "${file}" OUTPUT_VARIABLE dynamic ERROR_QUIET)
  math(EXPR checked "${checked} + 1")
  string(REGEX MATCHALL "R(UN)?PATH\\)[^\n]*\\[[^]\n]*\\]" paths "${dynamic}")
  foreach(entry IN LISTS paths)
    string(REGEX REPLACE ".*\\[(.*)\\]$" "\\1" path "${entry}")
    if(path STREQUAL "" OR path MATCHES "^:|:$|::")
      string(APPEND faults "  ${file}: [${path}]\n")
    endif()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "no program or library found under ${TREE}")
endif()
if(faults)
  message(FATAL_ERROR "run paths with an empty entry (the current folder):\n${faults}")
endif()
message(STATUS "${checked} programs and libraries, no empty run path entry")

# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the Debian changelog of the package from the releases in the
# AppStream metadata, so that a release's version, date and notes are
# written down once:
#   cmake -DMETAINFO=FILE -DMAINTAINER="NAME <ADDRESS>" -DOUTPUT=FILE -P debian_changelog.cmake
# Each <release> needs a <description>; its paragraphs and list items become
# the entry's items, wrapped as Debian wraps them.
cmake_minimum_required(VERSION 3.25)

file(READ "${METAINFO}" xml)
string(REGEX REPLACE "[ \t\r\n]+" " " xml "${xml}")
string(REGEX REPLACE "<!--([^-]|-[^-])*-->" "" xml "${xml}")
# A semicolon would split a CMake list: it stands aside until the end.
string(REPLACE ";" "@SEMICOLON@" xml "${xml}")

# wrap(OUT TEXT): TEXT as a changelog item, "  * " then lines of at most 80.
function(wrap out text)
  string(REPLACE " " ";" words "${text}")
  set(result "  *")
  set(line "  *")
  foreach(word IN LISTS words)
    string(REPLACE "@SEMICOLON@" ";" shown "${line} ${word}")
    string(LENGTH "${shown}" length)
    if(length GREATER 80 AND NOT line STREQUAL "  *")
      string(APPEND result "\n   ")
      set(line "   ")
    endif()
    string(APPEND result " ${word}")
    string(APPEND line " ${word}")
  endforeach()
  set(${out} "${result}\n" PARENT_SCOPE)
endfunction()

set(changelog "")
string(FIND "${xml}" "<release " at)
while(at GREATER -1)
  string(SUBSTRING "${xml}" ${at} -1 xml)
  string(FIND "${xml}" "</release>" end)
  if(end EQUAL -1 OR xml MATCHES "^<release[^>]*/>")
    message(FATAL_ERROR "${METAINFO}: every <release> needs a <description>: it is the Debian changelog's entry too")
  endif()
  string(SUBSTRING "${xml}" 0 ${end} release)
  string(SUBSTRING "${xml}" ${end} -1 xml)
  if(NOT release MATCHES "^<release version=\"([^\"]+)\" date=\"([^\"]+)\"")
    message(FATAL_ERROR "${METAINFO}: a <release> without version=\"...\" date=\"...\"")
  endif()
  set(version ${CMAKE_MATCH_1})
  execute_process(COMMAND date -u -R -d ${CMAKE_MATCH_2} OUTPUT_VARIABLE date
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

  string(APPEND changelog "veltrom (${version}) unstable; urgency=medium\n\n")
  string(REGEX MATCHALL "<(p|li)>[^<]*</(p|li)>" items "${release}")
  if(NOT items)
    message(FATAL_ERROR "${METAINFO}: release ${version}'s <description> has no <p> or <li>")
  endif()
  foreach(item IN LISTS items)
    string(REGEX REPLACE "^<[a-z]+> ?| ?</[a-z]+>$" "" item "${item}")
    string(REPLACE "&lt@SEMICOLON@" "<" item "${item}")
    string(REPLACE "&gt@SEMICOLON@" ">" item "${item}")
    string(REPLACE "&quot@SEMICOLON@" "\"" item "${item}")
    string(REPLACE "&apos@SEMICOLON@" "'" item "${item}")
    string(REPLACE "&amp@SEMICOLON@" "&" item "${item}")
    wrap(item "${item}")
    string(REPLACE "@SEMICOLON@" ";" item "${item}")
    string(APPEND changelog "${item}")
  endforeach()
  string(APPEND changelog "\n -- ${MAINTAINER}  ${date}\n\n")
  string(FIND "${xml}" "<release " at)
endwhile()

if(NOT changelog)
  message(FATAL_ERROR "${METAINFO} has no <release>")
endif()
string(REGEX REPLACE "\n\n$" "\n" changelog "${changelog}")
file(WRITE "${OUTPUT}" "${changelog}")

# Checks a manual page against its program:
#   cmake -DPAGE=FILE.1 -DPROGRAM=EXECUTABLE [-DGROFF=groff] -P CheckManPage.cmake
# - with groff, the page formats at a terminal's width without a single warning (a misspelt
#   macro, an escape groff does not know, a line it cannot break) and without a hyphenated word;
# - the page describes exactly the long options that the program's --help names, each in an item
#   of its own, so that an option added, renamed or removed in the program cannot leave the page
#   behind.

foreach(variable PAGE PROGRAM)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "usage: cmake -DPAGE=FILE.1 -DPROGRAM=EXECUTABLE [-DGROFF=groff] -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
endforeach()

if(GROFF)
  # -k runs preconv, as man does, since the pages are UTF-8.
  execute_process(COMMAND "${GROFF}" -k -Tutf8 -ww -man "${PAGE}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT err STREQUAL "")
    message(FATAL_ERROR "groff on ${PAGE} (status ${status}):\n${err}")
  endif()
  # groff has no Portuguese patterns and breaks words by English rules ("out‐ras"), even option
  # names ("--ver‐ify"): a page must not be hyphenated at all. A break shows as U+2010, which
  # the man macros never print for a hyphen that is in the text.
  string(FIND "${out}" "‐" hyphenated)
  if(NOT hyphenated EQUAL -1)
    string(REGEX MATCHALL "[^\n]*‐[^\n]*" broken "${out}")
    string(REPLACE ";" "\n" broken "${broken}")
    message(FATAL_ERROR "${PAGE} is hyphenated:\n${broken}")
  endif()
endif()

# The long options a text names, sorted and without repeats.
function(long_options text result)
  string(REGEX MATCHALL "--[a-z][a-z0-9-]*[a-z0-9]" options "${text}")
  list(REMOVE_DUPLICATES options)
  list(SORT options)
  set(${result} "${options}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND "${PROGRAM}" --help
  RESULT_VARIABLE status OUTPUT_VARIABLE help ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help ended with status ${status}:\n${err}")
endif()
long_options("${help}" from_help)

# The options the page describes: those in the tag of each item (the line after .TP), so that an
# example that runs another program with its own options does not count.
file(READ "${PAGE}" page)
string(REGEX MATCHALL "(^|\n)\\.TP[^\n]*\n[^\n]*" tags "${page}")
# Roff spells a hyphen that must not break or turn into a dash as \-.
string(REPLACE "\\-" "-" tags "${tags}")
long_options("${tags}" from_page)

set(missing "${from_help}")
set(unknown "${from_page}")
if(from_page AND from_help)
  list(REMOVE_ITEM missing ${from_page})
  list(REMOVE_ITEM unknown ${from_help})
endif()
if(missing OR unknown)
  string(REPLACE ";" " " missing "${missing}")
  string(REPLACE ";" " " unknown "${unknown}")
  message(FATAL_ERROR "${PAGE} and ${PROGRAM} --help describe different options:\n"
    "  only in --help: ${missing}\n  only in the page: ${unknown}")
endif()

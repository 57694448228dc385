# Writes the manual page: the template with the options section made from
# the program's usage text, which lists each option as
#   -name [kind]
#       help text (default value)
#
#   cmake -DPROGRAM=nuvra-live -DTEMPLATE=nuvra-live.1.in -DVERSION=1.0.0
#         -DOUTPUT=nuvra-live.1 -P manpage.cmake
#
# The date is SOURCE_DATE_EPOCH's when it is set, so a rebuild of one commit
# gives the same page.
cmake_minimum_required(VERSION 3.25)

foreach(required PROGRAM TEMPLATE VERSION OUTPUT)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "manpage.cmake needs -D${required}=…")
  endif()
endforeach()

# The usage goes to standard error, as with a mistyped option; take both.
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE usage ERROR_VARIABLE usage RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help ended with ${status}:\n${usage}")
endif()

# Text as roff shows it literally: backslashes escaped, and no line taken for
# a request because it starts with a dot or an apostrophe.
function(roff_text out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "^([.'])" "\\\\&\\1" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

string(REPLACE ";" "\\;" usage "${usage}")
string(REGEX REPLACE "\n" ";" lines "${usage}")
set(options "")
set(names "")
foreach(line IN LISTS lines)
  if(line MATCHES "^Usage" OR line MATCHES "^[ \t]*$")
    continue()
  elseif(line MATCHES "^  -([A-Za-z0-9][A-Za-z0-9-]*)( ([a-z]+))?$")
    set(name "${CMAKE_MATCH_1}")
    set(kind "${CMAKE_MATCH_3}")
    list(APPEND names "${name}")
    string(REPLACE "-" "\\-" name "${name}")
    string(APPEND options "\n.TP\n\\fB\\-${name}\\fR")
    if(kind)
      string(APPEND options " \\fI${kind}\\fR")
    endif()
  elseif(line MATCHES "^[ \t]+(.*)$" AND names)
    # A help line of the option above.
    roff_text(text "${CMAKE_MATCH_1}")
    string(APPEND options "\n${text}")
  else()
    roff_text(text "${line}")
    string(APPEND options "\n.PP\n${text}")
  endif()
endforeach()
if(NOT names)
  message(FATAL_ERROR "no option found in the usage text of ${PROGRAM}:\n${usage}")
endif()
if(NOT "help" IN_LIST names)
  string(APPEND options "\n.TP\n\\fB\\-help\\fR, \\fB\\-h\\fR\nprint this list of options and exit")
endif()

string(TIMESTAMP DATE "%Y-%m-%d" UTC)
string(SUBSTRING "${options}" 1 -1 OPTIONS)
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)

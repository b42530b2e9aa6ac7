# Writes a tool's man page from its --help and --version with help2man (cmake -P):
#   -DHELP2MAN=... -DTOOL=<executable> -DNAME="<one-line description>" -DOUT=<file.1>
# Lines of --help that name a file of this build folder (pondus-emu's "This pondus-emu's default
# image: ...") are left out: the page is installed, and the build folder is not. The page is
# written beside OUT and renamed into place, so a failed run leaves no half page.
foreach(var HELP2MAN TOOL NAME OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "man-page.cmake: ${var} is not set")
  endif()
endforeach()
execute_process(
  COMMAND ${HELP2MAN} --no-info --section=1 --name=${NAME} ${TOOL}
  OUTPUT_VARIABLE page
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR page STREQUAL "")
  message(FATAL_ERROR "help2man ${TOOL} failed (${status}): ${errors}")
endif()
string(REGEX REPLACE "\nThis pondus\\\\?-emu's default image: [^\n]*" "" page "${page}")
# The tools' help starts "usage: <program> <synopsis>", which help2man leaves in the description
# (it takes "Usage:" alone): the synopsis section made from it, already in troff's escapes.
string(REGEX REPLACE "\n\\.SH DESCRIPTION\nusage: ([^ \n]+) ([^\n]*)\n"
       "\n.SH SYNOPSIS\n.B \\1\n\\2\n.SH DESCRIPTION\n" page "${page}")
file(WRITE ${OUT}.tmp "${page}")
file(RENAME ${OUT}.tmp ${OUT})

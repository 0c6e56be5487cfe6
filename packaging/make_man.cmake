# Writes a manual page from its template, with the OPTIONS section taken
# from the program's own --help output, so the two never disagree.
#   cmake -DPROGRAM=... -DTEMPLATE=... -DOUTPUT=... -DVERSION_TEXT=...
#         -P make_man.cmake
execute_process(COMMAND ${PROGRAM} --help
  OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed: ${status}")
endif()
# The lines after "Options:"; backslashes and leading dots are roff syntax.
string(FIND "${help}" "Options:\n" at)
if(at LESS 0)
  message(FATAL_ERROR "no Options: section in the help of ${PROGRAM}")
endif()
math(EXPR at "${at} + 9")
string(SUBSTRING "${help}" ${at} -1 options)
string(STRIP "${options}" options)
string(REPLACE "\\" "\\e" options "${options}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" options "${options}")
set(WH_HELP_TEXT "  ${options}")
set(WH_VERSION_TEXT "${VERSION_TEXT}")
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)

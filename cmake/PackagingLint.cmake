# Runs a checker of the installed desktop files (AppStream, desktop entry,
# manual page) on some files. A checker that is not installed skips the test
# rather than failing it: the check belongs to whoever makes packages.
# Anything the checker says on standard error counts as a finding, since
# `man --warnings` reports a faulty page there and still exits with 0.
#
#   cmake -DTOOL=name "-DARGS=a;b" "-DFILES=f;g" -P PackagingLint.cmake
find_program(tool_path ${TOOL})
if(NOT tool_path)
  message("SKIPPED: ${TOOL} is not installed")
  return()
endif()
foreach(file IN LISTS FILES)
  execute_process(COMMAND ${tool_path} ${ARGS} ${file}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
  if(NOT status STREQUAL "0" OR NOT err STREQUAL "")
    message(FATAL_ERROR "${TOOL} on ${file}: exit status ${status}\n${out}\n${err}")
  endif()
endforeach()

# `PROGRAM --version` must print "NAME VERSION" and nothing else, where
# VERSION is the project's version handed in by CMake: the number the
# packages and the manual pages carry is the one each program reports.
#
#   cmake -DPROGRAM=path -DNAME=name -DVERSION=x.y.z -P version_check.cmake
execute_process(COMMAND ${PROGRAM} --version
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
set(expected "${NAME} ${VERSION}\n")
if(NOT status STREQUAL "0" OR NOT out STREQUAL expected OR NOT err STREQUAL "")
  string(REPLACE "\n" "\\n" out "${out}")
  message(FATAL_ERROR "${NAME} --version: exit status ${status}, printed \"${out}\" "
                      "(wanted \"${NAME} ${VERSION}\\n\"), error output \"${err}\"")
endif()

# Installs the server's component under /usr into a folder of its own, as
# CPack does for the package, and checks the unit it holds: ExecStart= runs
# the server installed beside it, and `systemd-analyze verify` accepts the
# unit. systemd refuses a unit whose program does not exist, so it reads a
# copy whose ExecStart= runs that installed file through the folder's path.
# Without systemd-analyze only the path is checked.
#
#   cmake -DBUILD=dir -DROOT=dir -DSERVER=bin/vaskel-server
#         -DUNIT=share/doc/.../vaskel-server.service -P SystemdUnitCheck.cmake
file(REMOVE_RECURSE ${ROOT})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${ROOT}
                        ${CMAKE_COMMAND} --install ${BUILD} --component server --prefix /usr
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "installing the server component failed (${status})\n${out}\n${err}")
endif()

file(READ ${ROOT}/usr/${UNIT} unit)
string(REGEX MATCH "\nExecStart=([^ \n]*) " exec "${unit}")
if(NOT "${CMAKE_MATCH_1}" STREQUAL "/usr/${SERVER}")
  message(FATAL_ERROR "the packaged unit runs '${CMAKE_MATCH_1}', the package holds /usr/${SERVER}")
endif()
if(NOT EXISTS ${ROOT}/usr/${SERVER})
  message(FATAL_ERROR "the package holds no /usr/${SERVER}")
endif()

find_program(analyze systemd-analyze)
if(NOT analyze)
  message("SKIPPED: systemd-analyze is not installed")
  return()
endif()
string(REPLACE "\nExecStart=/usr/${SERVER} " "\nExecStart=${ROOT}/usr/${SERVER} " unit "${unit}")
# The file name is the unit's name, which systemd checks too.
get_filename_component(name ${UNIT} NAME)
file(WRITE ${ROOT}/check/${name} "${unit}")
execute_process(COMMAND ${analyze} verify --man=no ${ROOT}/check/${name}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
if(NOT status STREQUAL "0" OR NOT err STREQUAL "")
  message(FATAL_ERROR "systemd-analyze verify: exit status ${status}\n${out}\n${err}")
endif()

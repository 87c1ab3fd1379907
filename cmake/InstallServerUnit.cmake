# Installs docs/vaskel-server.service with its ExecStart= pointing at the
# server this install puts in place. Run from the install script, where
# CMAKE_INSTALL_PREFIX is the prefix of this install and the packaging
# folder has set the VASKEL_UNIT_* variables.
file(READ ${VASKEL_UNIT_SOURCE} unit)
set(example "\nExecStart=/usr/local/bin/vaskel-server ")
string(FIND "${unit}" "${example}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${VASKEL_UNIT_SOURCE}: no line starting '${example}' to point at the installed server")
endif()
if(IS_ABSOLUTE "${VASKEL_UNIT_BINDIR}")
  set(server "${VASKEL_UNIT_BINDIR}/vaskel-server")
else()
  set(server "${CMAKE_INSTALL_PREFIX}/${VASKEL_UNIT_BINDIR}/vaskel-server")
endif()
string(REPLACE "${example}" "\nExecStart=${server} " unit "${unit}")
file(WRITE "${VASKEL_UNIT_WORK}/vaskel-server.service" "${unit}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${VASKEL_UNIT_DIR}" TYPE FILE
     FILES "${VASKEL_UNIT_WORK}/vaskel-server.service")

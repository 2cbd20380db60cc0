# Runs at install time, so the paths written into the systemd user unit and the
# desktop entry are those of the prefix actually installed into (`--prefix`
# included), not the one configured. Expects VANTLE_SOURCE_DIR and
# VANTLE_BINARY_DIR.
set(agent "${CMAKE_INSTALL_PREFIX}/bin/vantle-agent")

# systemd: a quoted path, C escapes inside the quotes, "%" doubled.
string(REPLACE "\\" "\\\\" unit_exec "${agent}")
string(REPLACE "\"" "\\\"" unit_exec "${unit_exec}")
string(REPLACE "%" "%%" unit_exec "${unit_exec}")
set(VANTLE_EXEC "\"${unit_exec}\"")
configure_file("${VANTLE_SOURCE_DIR}/contrib/vantle-agent.service.in"
               "${VANTLE_BINARY_DIR}/contrib/vantle-agent.service" @ONLY)

# Desktop entry: a quoted argument escapes \ " ` $ with a backslash, then the
# value escapes each backslash once more; "%" is doubled.
string(REPLACE "\\" "\\\\" desktop_exec "${agent}")
foreach(c "\"" "`" "$")
  string(REPLACE "${c}" "\\${c}" desktop_exec "${desktop_exec}")
endforeach()
string(REPLACE "\\" "\\\\" desktop_exec "${desktop_exec}")
string(REPLACE "%" "%%" desktop_exec "${desktop_exec}")
set(VANTLE_EXEC "\"${desktop_exec}\"")
configure_file("${VANTLE_SOURCE_DIR}/contrib/app.vantle.agent.desktop.in"
               "${VANTLE_BINARY_DIR}/contrib/app.vantle.agent.desktop" @ONLY)

file(INSTALL "${VANTLE_BINARY_DIR}/contrib/vantle-agent.service"
     DESTINATION "${CMAKE_INSTALL_PREFIX}/share/systemd/user")
file(INSTALL "${VANTLE_BINARY_DIR}/contrib/app.vantle.agent.desktop"
     DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications")
file(INSTALL "${VANTLE_SOURCE_DIR}/contrib/app.vantle.agent.png"
     DESTINATION "${CMAKE_INSTALL_PREFIX}/share/icons/hicolor/128x128/apps")

# Install step: writes the desktop entry with the command that starts the program from the
# prefix being installed into. /usr/bin and /usr/local/bin are on every session's PATH;
# ~/.local/bin only from a later login, if at all, and other prefixes never, so there the
# entry names the binary by its full path.
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
if(prefix MATCHES "^/usr(/local)?$" AND VARNOLT_BINDIR STREQUAL "bin")
    set(VARNOLT_EXEC varnolt)
else()
    set(path "${prefix}/${VARNOLT_BINDIR}/varnolt")
    if(path MATCHES "[\n\r]")
        message(FATAL_ERROR "A desktop entry cannot name a path with a line break: ${path}")
    endif()
    # The Exec key's quoting: \ " ` $ escaped inside double quotes, % doubled, and then
    # the string escape of the file format doubles each backslash once more.
    string(REPLACE "\\" "\\\\" path "${path}")
    string(REPLACE "\"" "\\\"" path "${path}")
    string(REPLACE "`" "\\`" path "${path}")
    string(REPLACE "$" "\\$" path "${path}")
    string(REPLACE "%" "%%" path "${path}")
    string(REPLACE "\\" "\\\\" path "${path}")
    set(VARNOLT_EXEC "\"${path}\"")
endif()
set(dest "$ENV{DESTDIR}${prefix}/${VARNOLT_DESKTOP_DIR}")
set(entry "${dest}/io.varnolt.Varnolt.desktop")
message(STATUS "Installing: ${entry}")
configure_file("${VARNOLT_DESKTOP_IN}" "${entry}" @ONLY)
file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${prefix}/${VARNOLT_DESKTOP_DIR}/io.varnolt.Varnolt.desktop")

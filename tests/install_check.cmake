# Installs into a scratch prefix and checks what a desktop needs of it.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "install failed")
endif()
foreach(f bin/varnolt share/applications/io.varnolt.Varnolt.desktop
          share/metainfo/io.varnolt.Varnolt.metainfo.xml
          share/icons/hicolor/32x32/apps/io.varnolt.Varnolt.png
          share/icons/hicolor/256x256/apps/io.varnolt.Varnolt.png
          share/man/man1/varnolt.1.gz share/doc/varnolt/copyright share/doc/varnolt/changelog.gz)
    if(NOT EXISTS ${PREFIX}/${f})
        message(FATAL_ERROR "missing after install: ${f}")
    endif()
endforeach()
execute_process(COMMAND ${DESKTOP_FILE_VALIDATE} ${PREFIX}/share/applications/io.varnolt.Varnolt.desktop
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "desktop-file-validate failed")
endif()
execute_process(COMMAND ${APPSTREAMCLI} validate --no-net
                        ${PREFIX}/share/metainfo/io.varnolt.Varnolt.metainfo.xml RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "appstreamcli validate failed")
endif()

# One version everywhere: the program, the metadata, the manual page, the changelog.
execute_process(COMMAND ${PREFIX}/bin/varnolt --version OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "Varnolt ${VERSION}\n")
    message(FATAL_ERROR "varnolt --version: exit ${rc}, printed '${out}'")
endif()
function(expect_text file text at_start)
    if(file MATCHES "[.]gz$")
        execute_process(COMMAND gzip -dc ${file} OUTPUT_VARIABLE content)
    else()
        file(READ ${file} content)
    endif()
    string(FIND "${content}" "${text}" at)
    if(at EQUAL -1 OR (at_start AND NOT at EQUAL 0))
        message(FATAL_ERROR "${file} does not hold ${text}")
    endif()
endfunction()
expect_text(${PREFIX}/share/metainfo/io.varnolt.Varnolt.metainfo.xml
            "<release version=\"${VERSION}\"" FALSE)
expect_text(${PREFIX}/share/man/man1/varnolt.1.gz "\"Varnolt ${VERSION}\"" FALSE)
expect_text(${PREFIX}/share/doc/varnolt/changelog.gz "varnolt (${VERSION}) " TRUE)
# Off PATH, the entry starts the installed binary by its full path, with the file.
file(STRINGS ${PREFIX}/share/applications/io.varnolt.Varnolt.desktop exec REGEX "^Exec=")
if(NOT exec STREQUAL "Exec=\"${PREFIX}/bin/varnolt\" %f")
    message(FATAL_ERROR "desktop entry: ${exec}")
endif()
message(STATUS "install: 1 passed, 0 failed")

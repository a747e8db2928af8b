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
          share/icons/hicolor/256x256/apps/io.varnolt.Varnolt.png)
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
message(STATUS "install: 1 passed, 0 failed")

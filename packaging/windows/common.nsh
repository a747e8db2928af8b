; What the setup program and the uninstaller share: the names, the exit codes, and the check
; that Varnolt is not running.
;
; Exit codes of both (also with /S):
;   0  done
;   1  cancelled by the user
;   2  a file or registry entry could not be written or removed: nothing is reported done
;   3  Varnolt is running: nothing was changed
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true
; A file that cannot be written ends the setup; it is never skipped ("ignore").
AllowSkipFiles off

!define NAME "Varnolt"
!define EXE "varnolt.exe"
!define PROGID "Varnolt.Roll"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Varnolt"
!define EXIT_FAILED 2
!define EXIT_RUNNING 3

!include "LogicLib.nsh"
!include "FileFunc.nsh"

Name "${NAME} ${VERSION}"
BrandingText "${NAME} ${VERSION}"
VIProductVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=1041 "ProductName" "${NAME}"
VIAddVersionKey /LANG=1041 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1041 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1041 "CompanyName" "Varnolt maintainers"
VIAddVersionKey /LANG=1041 "LegalCopyright" "Varnolt maintainers"

; Whether Varnolt runs for this user: it holds a named mutex while it runs (window/main.cpp),
; which the system closes when it ends, however it ends. Asks to end it, with retry and cancel;
; silent, or on cancel, ends with EXIT_RUNNING.
Function CheckRunning
    Push $0
    Push $1
    Push $2
    System::Call 'advapi32::GetUserNameW(w .r1, *i ${NSIS_MAX_STRLEN}) i .r0'
    ${IfThen} $0 == 0 ${|} StrCpy $1 "" ${|}
    ${Do}
        ; SYNCHRONIZE access; a mutex there that this user may not open counts as running too.
        System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "Local\Varnolt-$1") p .r0 ?e'
        Pop $2
        ${If} $0 P<> 0
            System::Call 'kernel32::CloseHandle(p r0)'
        ${ElseIf} $2 <> 5
            ${Break}
        ${EndIf}
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
            "${NAME} が起動しています。$\r$\n${NAME} を終了してから続けてください。" \
            /SD IDCANCEL IDRETRY retry
        SetErrorLevel ${EXIT_RUNNING}
        Quit
        retry:
    ${Loop}
    Pop $2
    Pop $1
    Pop $0
FunctionEnd

; Ends with EXIT_FAILED, saying what failed, when the error flag is set.
!macro Check WHAT
    ${If} ${Errors}
        MessageBox MB_OK|MB_ICONSTOP "${WHAT}" /SD IDOK
        SetErrorLevel ${EXIT_FAILED}
        Quit
    ${EndIf}
!macroend
!define Check "!insertmacro Check"

; The setup program: a per-user installation without administrator rights, by default into
; %LOCALAPPDATA%\Programs\Varnolt. scripts/windows passes VERSION, STAGE (the folder of the
; program and the DLLs it loads), UNINSTALLER (uninstall.exe, made from uninstall.nsi), ICON,
; SIZE_KB and OUTFILE. /S installs silently; /D=FOLDER (last) chooses the folder. The exit
; codes are in common.nsh: a running Varnolt (3) or any file or registry entry that cannot be
; written (2) ends the setup before it reports success.
!include "common.nsh"

OutFile "${OUTFILE}"
VIAddVersionKey /LANG=1041 "FileDescription" "${NAME} セットアップ"
InstallDir "$LOCALAPPDATA\Programs\Varnolt"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow

!include "MUI2.nsh"
!define MUI_ICON "${ICON}"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "${NAME} を起動する"
!define MUI_FINISHPAGE_RUN_FUNCTION StartProgram
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_LANGUAGE "Japanese"

Function .onInit
    SetShellVarContext current
    Call CheckRunning
FunctionEnd

; As the shortcut starts it: in the user's Documents folder, where hist.txt is then written.
Function StartProgram
    SetOutPath "$DOCUMENTS"
    Exec '"$INSTDIR\${EXE}"'
FunctionEnd

; An "Open with" entry for one extension: listed under the extension's OpenWithProgids,
; which offers the program without taking the default from the spreadsheet program.
!macro OpenWith EXT
    WriteRegStr HKCU "Software\Classes\${EXT}\OpenWithProgids" "${PROGID}" ""
    WriteRegStr HKCU "Software\Classes\Applications\${EXE}\SupportedTypes" "${EXT}" ""
!macroend

Section "Install"
    ; It may have been started while the pages were shown.
    Call CheckRunning
    ClearErrors
    SetOutPath "$INSTDIR"
    ${Check} "フォルダー $INSTDIR を作成できません。"
    ; A file that cannot be written (in use, no permission, a full disk) ends the setup here
    ; (AllowSkipFiles off); nothing after it is registered.
    File /r "${STAGE}\*.*"
    File "/oname=uninstall.exe" "${UNINSTALLER}"
    ${Check} "ファイルを $INSTDIR に書き込めません。"

    ; The shortcut starts the program in the user's Documents folder, where hist.txt is then
    ; written: the working folder of a shortcut is the output path when it is made.
    SetOutPath "$DOCUMENTS"
    CreateShortCut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
    SetOutPath "$INSTDIR"
    ${Check} "スタート メニューのショートカットを作成できません。"

    WriteRegStr HKCU "Software\Classes\${PROGID}" "" "${NAME} 名簿"
    WriteRegStr HKCU "Software\Classes\${PROGID}\DefaultIcon" "" "$INSTDIR\${EXE},0"
    WriteRegStr HKCU "Software\Classes\${PROGID}\shell\open\command" "" '"$INSTDIR\${EXE}" "%1"'
    WriteRegStr HKCU "Software\Classes\Applications\${EXE}" "FriendlyAppName" "${NAME}"
    WriteRegStr HKCU "Software\Classes\Applications\${EXE}\shell\open\command" "" '"$INSTDIR\${EXE}" "%1"'
    !insertmacro OpenWith ".xlsx"
    !insertmacro OpenWith ".xls"
    !insertmacro OpenWith ".csv"
    ${Check} "レジストリに「プログラムから開く」を登録できません。"

    ; Apps & features lists the program once all of it is in place.
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Varnolt maintainers"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
    ${Check} "レジストリに「アプリと機能」の項目を登録できません。"
    ; Explorer learns of the new "Open with" entries.
    System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

; The uninstaller, uninstall.exe in the program's folder. An NSIS program of its own rather
; than NSIS's built-in uninstaller, which runs from a copy and ends at once, so that whoever
; started it (Apps & features, a script with /S) never learns how it went. This one does the
; work itself and ends with its exit code (common.nsh): the program's files first, each
; checked gone; then the shortcut, the registry entries and the settings; last a copy of it in
; the temporary folder, started once this one has ended, removes uninstall.exe and the folder
; and then, only when they are gone, the Apps & features entry (and then itself).
; Recovery data that is present (a roll call not saved) is kept unless the user, asked, says
; to delete it; /S keeps it.
; scripts/windows passes VERSION, FILELIST (the program's files, as the setup program
; installs them), ICON and OUTFILE.
!include "common.nsh"

OutFile "${OUTFILE}"
VIAddVersionKey /LANG=1041 "FileDescription" "${NAME} アンインストール"
Caption "${NAME} のアンインストール"
InstallButtonText "アンインストール(&U)"
ShowInstDetails nevershow

!include "MUI2.nsh"
!define MUI_ICON "${ICON}"
!define MUI_WELCOMEPAGE_TITLE "${NAME} のアンインストール"
!define MUI_WELCOMEPAGE_TEXT "${NAME} をこのコンピューターから削除します。$\r$\n$\r$\n\
    履歴ファイル hist.txt と保存した名簿は削除しません。$\r$\n$\r$\n$_CLICK"
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_HEADER_TEXT "アンインストール"
!define MUI_PAGE_HEADER_SUBTEXT "${NAME} を削除しています。"
!define MUI_INSTFILESPAGE_FINISHHEADER_TEXT "アンインストールの完了"
!define MUI_INSTFILESPAGE_FINISHHEADER_SUBTEXT "${NAME} は削除されました。"
!define MUI_INSTFILESPAGE_ABORTHEADER_TEXT "アンインストールの中止"
!define MUI_INSTFILESPAGE_ABORTHEADER_SUBTEXT "${NAME} は削除されていません。"
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "${NAME} のアンインストールの完了"
!define MUI_FINISHPAGE_TEXT "${NAME} はこのコンピューターから削除されました。"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_LANGUAGE "Japanese"

Var Waited ; the clean-up copy: the id of the uninstaller it waits for
Var KeepRecovery
Var Left

Function .onInit
    SetShellVarContext current
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/CLEANUP=" $Waited
    ${IfNot} ${Errors}
        Call FinishRemoval
        Quit
    ${EndIf}
    ; The folder this uninstaller is in, whatever /D= says; and only a folder the setup program
    ; installed into (a copy of uninstall.exe elsewhere removes nothing).
    StrCpy $INSTDIR $EXEDIR
    ReadRegStr $R1 HKCU "${UNINSTALL_KEY}" "InstallLocation"
    ${IfNot} ${FileExists} "$INSTDIR\${EXE}"
    ${AndIf} $R1 != $INSTDIR
        MessageBox MB_OK|MB_ICONSTOP "${NAME} は $INSTDIR にインストールされていません。" /SD IDOK
        SetErrorLevel ${EXIT_FAILED}
        Quit
    ${EndIf}
    Call CheckRunning
FunctionEnd

; Recovery data (%LOCALAPPDATA%\Varnolt\recovery) holds roll calls not yet saved: anything in
; that folder counts. Kept unless the user says to delete it (the default button keeps it).
Function AskRecovery
    StrCpy $KeepRecovery 0
    FindFirst $0 $1 "$LOCALAPPDATA\Varnolt\recovery\*"
    ${DoWhile} $1 != ""
        ${If} $1 != "."
        ${AndIf} $1 != ".."
            StrCpy $KeepRecovery 1
            ${Break}
        ${EndIf}
        FindNext $0 $1
    ${Loop}
    FindClose $0
    ${If} $KeepRecovery == 1
        MessageBox MB_YESNO|MB_DEFBUTTON2|MB_ICONQUESTION \
            "保存されていない出欠の記録（復元用のデータ）が残っています。$\r$\n\
            残しておくと、もう一度 ${NAME} をインストールしたときに復元できます。$\r$\n$\r$\n\
            復元用のデータも削除しますか？" /SD IDNO IDNO +2
        StrCpy $KeepRecovery 0
    ${EndIf}
FunctionEnd

; Deletes a key of HKEY_CURRENT_USER only when it holds neither keys nor values. (NSIS's
; DeleteRegKey /ifempty, and Wine's SHDeleteEmptyKey, look at the keys alone: they would take
; an extension's key with the default program in its value.)
Function DeleteEmptyKey
    Exch $0 ; the key
    Push $1
    Push $2
    Push $3
    Push $4
    ; HKEY_CURRENT_USER, sign-extended as a handle; KEY_READ.
    System::Call 'advapi32::RegOpenKeyExW(p -2147483647, w r0, i 0, i 0x20019, *p .r1) i .r2'
    ${If} $2 == 0
        System::Call 'advapi32::RegQueryInfoKeyW(p r1, p 0, p 0, p 0, *i .r3, p 0, p 0, *i .r4, \
            p 0, p 0, p 0, p 0) i .r2'
        System::Call 'advapi32::RegCloseKey(p r1)'
        ${If} $2 == 0
        ${AndIf} $3 == 0
        ${AndIf} $4 == 0
            System::Call 'advapi32::RegDeleteKeyW(p -2147483647, w r0)'
        ${EndIf}
    ${EndIf}
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Pop $0
FunctionEnd
!macro DeleteEmptyKey KEY
    Push "${KEY}"
    Call DeleteEmptyKey
!macroend
!define DeleteEmptyKey "!insertmacro DeleteEmptyKey"

; One of the program's files (FILELIST): removed, or named in $Left.
!macro RemoveFile NAME
    Delete "$INSTDIR\${NAME}"
    ${If} ${FileExists} "$INSTDIR\${NAME}"
        StrCpy $Left "$Left$\r$\n$INSTDIR\${NAME}"
    ${EndIf}
!macroend
!define RemoveFile "!insertmacro RemoveFile"
; A folder of the program's, if nothing is left in it.
!macro RemoveFolder NAME
    RMDir "$INSTDIR\${NAME}"
!macroend
!define RemoveFolder "!insertmacro RemoveFolder"

Section "Remove"
    ; It may have been started while the first page was shown.
    Call CheckRunning
    Call AskRecovery
    ; Only the files the setup program put there, then their folders if empty: a folder the
    ; user chose with /D may hold files of their own.
    StrCpy $Left ""
    !include "${FILELIST}"
    ${If} $Left != ""
        MessageBox MB_OK|MB_ICONSTOP "次のファイルを削除できません。ほかのプログラムが使っていない\
            か確かめてから、もう一度アンインストールしてください。$Left" /SD IDOK
        SetErrorLevel ${EXIT_FAILED}
        Quit
    ${EndIf}

    ClearErrors
    Delete "$SMPROGRAMS\${NAME}.lnk"
    ${Check} "スタート メニューのショートカットを削除できません。"
    ; (A registry entry already gone counts as removed.)
    DeleteRegValue HKCU "Software\Classes\.xlsx\OpenWithProgids" "${PROGID}"
    DeleteRegValue HKCU "Software\Classes\.xls\OpenWithProgids" "${PROGID}"
    DeleteRegValue HKCU "Software\Classes\.csv\OpenWithProgids" "${PROGID}"
    DeleteRegKey HKCU "Software\Classes\${PROGID}"
    DeleteRegKey HKCU "Software\Classes\Applications\${EXE}"
    ; What the program kept for itself: its settings.
    DeleteRegKey HKCU "Software\Varnolt"
    ; The keys above them go too where nothing else is in them (the setup program made them).
    ${DeleteEmptyKey} "Software\Classes\.xlsx\OpenWithProgids"
    ${DeleteEmptyKey} "Software\Classes\.xlsx"
    ${DeleteEmptyKey} "Software\Classes\.xls\OpenWithProgids"
    ${DeleteEmptyKey} "Software\Classes\.xls"
    ${DeleteEmptyKey} "Software\Classes\.csv\OpenWithProgids"
    ${DeleteEmptyKey} "Software\Classes\.csv"
    ${DeleteEmptyKey} "Software\Classes\Applications"

    ; The program's other data; the recovery data too unless kept. hist.txt and the saved
    ; rolls are the user's documents and stay.
    ${If} $KeepRecovery == 1
        RMDir "$LOCALAPPDATA\Varnolt"
    ${Else}
        RMDir /r "$LOCALAPPDATA\Varnolt"
        ${If} ${FileExists} "$LOCALAPPDATA\Varnolt\*.*"
            MessageBox MB_OK|MB_ICONSTOP "$LOCALAPPDATA\Varnolt を削除できません。" /SD IDOK
            SetErrorLevel ${EXIT_FAILED}
            Quit
        ${EndIf}
    ${EndIf}
    System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'

    ; Last, by a copy that waits for this one to end: this file, the folder, the entry.
    ClearErrors
    GetTempFileName $R9
    Delete "$R9"
    CreateDirectory "$R9"
    CopyFiles /SILENT "$EXEPATH" "$R9\uninstall.exe"
    System::Call 'kernel32::GetCurrentProcessId() i .r0'
    Exec '"$R9\uninstall.exe" /S /CLEANUP=$0 /D=$INSTDIR'
    ${Check} "アンインストールを完了できません。"
SectionEnd

; The clean-up copy: once the uninstaller has ended, its file and the folder, and then, only
; if they are gone, the Apps & features entry (else it stays, and lists what is left).
Function FinishRemoval
    System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i $Waited) p .r0'
    ${If} $0 P<> 0
        System::Call 'kernel32::WaitForSingleObject(p r0, i 60000)'
        System::Call 'kernel32::CloseHandle(p r0)'
    ${EndIf}
    ${For} $1 1 20
        Delete "$INSTDIR\uninstall.exe"
        ${IfNot} ${FileExists} "$INSTDIR\uninstall.exe"
            ${Break}
        ${EndIf}
        Sleep 500
    ${Next}
    ${If} ${FileExists} "$INSTDIR\uninstall.exe"
        SetErrorLevel ${EXIT_FAILED}
        Return
    ${EndIf}
    RMDir "$INSTDIR"
    ; Made by the setup program where no other program had made it.
    RMDir "$LOCALAPPDATA\Programs"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    ${DeleteEmptyKey} "Software\Microsoft\Windows\CurrentVersion\Uninstall"
    ${DeleteEmptyKey} "Software\Classes"
    System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
    ; And this copy's folder, by the command processor once this copy has ended.
    ExecShell "" "$SYSDIR\cmd.exe" '/c ping -n 3 127.0.0.1 >nul & rd /s /q "$EXEDIR"' SW_HIDE
FunctionEnd

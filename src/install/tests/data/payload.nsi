; A payload installer for the tests, honouring the setup program's contract: silent with
; /S, takes /R and /UPDATE, installs into /D= (or, in an update, where the registration
; says), sets the two progress events named by MOLVANE_SETUP_EVENT, registers itself under
; the Uninstall key "MOLVANE 2.0" and exits with the code it was built with.
; When MOLVANE_TEST_PAYLOAD_RECORD names a file, it records there (UTF-16LE, one
; "key<TAB>value" per line) its raw command line, every environment entry in order, and
; whether it found each event.
; When MOLVANE_TEST_PAYLOAD_RENAME is "1" as well, it tries, as any process of the user
; could, to rename its own folder, its TEMP folder and the folder above its own to a new
; name (putting back what moved), and records each outcome: "rename<TAB>folder 0" when the
; rename went through, otherwise the system error code.
;
; makensis -DVERSION=2.1.0 -DEXIT_CODE=0 -DEVENTS=both|finishing|none -DSTEP_PAUSE=ms
;          -DREGISTER=1|0 -DMAIN_BINARY=/path/to/main.exe -DOUTFILE=/path/to/installer.exe payload.nsi
; With REGISTER=0 it installs its files but leaves the registry alone.
; With -DHOLD_FILE=C:\path it stays in its finishing step for as long as that file exists,
; so a test can act while the installation is surely under way.
; Environment options for the stories of a payload's TEMP folder:
;   MOLVANE_TEST_PAYLOAD_MUTEX=name  holds that named mutex while it runs, as real installers
;       do; when another process holds it already, it exits with 4 (another installation in
;       progress) before doing anything.
;   MOLVANE_TEST_PAYLOAD_WAIT=C:\path  before installing anything, waits for as long as
;       that file exists (with its plug-in DLL loaded from its TEMP folder).
;   MOLVANE_TEST_PAYLOAD_TEMP=own  writes "own.tmp" into its TEMP folder first and records at
;       its end whether it is still there: "temp<TAB>own intact" or "temp<TAB>own missing".
;   MOLVANE_TEST_PAYLOAD_TEMP=leave  leaves "left.tmp" and "leftover\inner.tmp" in its TEMP.
Unicode true
Target amd64-unicode
SetCompress off
SilentInstall normal
RequestExecutionLevel admin
ShowInstDetails nevershow
Name "MOLVANE 2.0"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\MOLVANE"
InstallDirRegKey HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\MOLVANE 2.0" "InstallLocation"

!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\MOLVANE 2.0"

Var record
Var events
Var temp_use

; Tries to rename `path` to `path`.moved and back; records 0 or the error code.
!macro try_rename what path
  System::Call 'kernel32::MoveFileExW(w "${path}", w "${path}.moved", i 0) i .r8 ?e'
  Pop $9
  ${If} $8 <> 0
    System::Call 'kernel32::MoveFileExW(w "${path}.moved", w "${path}", i 0) i'
    StrCpy $9 0
  ${EndIf}
  !insertmacro record "rename$\t${what} $9"
!macroend

Function .onInit
  SetRegView 64
FunctionEnd

Function write_record
  Exch $0
  ${If} $record != ""
    FileWriteUTF16LE $R9 "$0$\n"
  ${EndIf}
  Pop $0
FunctionEnd
!macro record text
  Push "${text}"
  Call write_record
!macroend

; Sets the event named $events + suffix, recording whether it was found.
!macro set_event suffix
  System::Call 'kernel32::OpenEventW(i 2, i 0, w "$events${suffix}") p .r7'
  ${If} $7 P<> 0
    System::Call 'kernel32::SetEvent(p r7)'
    System::Call 'kernel32::CloseHandle(p r7)'
    !insertmacro record "event$\t${suffix} set"
  ${Else}
    !insertmacro record "event$\t${suffix} missing"
  ${EndIf}
!macroend

Section
  ReadEnvStr $record MOLVANE_TEST_PAYLOAD_RECORD
  ${If} $record != ""
    FileOpen $R9 $record w
  ${EndIf}
  System::Call 'kernel32::GetCommandLineW() w .r1'
  !insertmacro record "command_line$\t$1"
  IfSilent 0 +2
    !insertmacro record "silent$\tyes"
  !insertmacro record "instdir$\t$INSTDIR"

  ; Every environment entry, in the order of the block.
  System::Call 'kernel32::GetEnvironmentStringsW() p .r2'
  StrCpy $3 $2
  ${Do}
    System::Call 'kernel32::lstrlenW(p r3) i .r4'
    ${IfThen} $4 = 0 ${|} ${ExitDo} ${|}
    System::Call 'kernel32::lstrcpynW(w .r5, p r3, i ${NSIS_MAX_STRLEN}) p'
    !insertmacro record "env$\t$5"
    IntOp $4 $4 + 1
    IntOp $4 $4 * 2
    IntPtrOp $3 $3 + $4
  ${Loop}
  System::Call 'kernel32::FreeEnvironmentStringsW(p r2)'

  ReadEnvStr $0 MOLVANE_TEST_PAYLOAD_MUTEX
  ${If} $0 != ""
    System::Call 'kernel32::CreateMutexW(p 0, i 0, w "$0") p .r6 ?e'
    Pop $7
    ${If} $7 = 183
      !insertmacro record "mutex$\theld elsewhere"
      ${If} $record != ""
        FileClose $R9
      ${EndIf}
      SetErrorLevel 4
      Quit
    ${EndIf}
  ${EndIf}
  ReadEnvStr $temp_use MOLVANE_TEST_PAYLOAD_TEMP
  ${If} $temp_use == "own"
    FileOpen $5 "$TEMP\own.tmp" w
    FileWrite $5 "the payload's own file"
    FileClose $5
  ${EndIf}
  ReadEnvStr $0 MOLVANE_TEST_PAYLOAD_WAIT
  ${If} $0 != ""
    ${DoWhile} ${FileExists} "$0"
      Sleep 100
    ${Loop}
  ${EndIf}

  ReadEnvStr $0 MOLVANE_TEST_PAYLOAD_RENAME
  ${If} $0 == "1"
    !insertmacro try_rename "folder" "$EXEDIR"
    ReadEnvStr $0 TEMP
    !insertmacro try_rename "temp" "$0"
    ${GetParent} "$EXEDIR" $0
    !insertmacro try_rename "data" "$0"
  ${EndIf}

  ReadEnvStr $events MOLVANE_SETUP_EVENT
!if "${EVENTS}" == "both"
  !insertmacro set_event ".writing"
  Sleep ${STEP_PAUSE}
!endif

!if ${EXIT_CODE} == 0
  SetOutPath "$INSTDIR"
  File "/oname=MOLVANE.exe" "${MAIN_BINARY}"
  FileOpen $6 "$INSTDIR\MOLVANE-Update.exe" w
  FileWrite $6 "update helper ${VERSION}"
  FileClose $6
  WriteUninstaller "$INSTDIR\uninstall.exe"
!if ${REGISTER} == 1
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "MainBinaryName" "MOLVANE.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
!endif
!endif

!if "${EVENTS}" != "none"
  !insertmacro set_event ".finishing"
  Sleep ${STEP_PAUSE}
!endif
!ifdef HOLD_FILE
  ${DoWhile} ${FileExists} "${HOLD_FILE}"
    Sleep 100
  ${Loop}
!endif

  ${If} $temp_use == "own"
    ${If} ${FileExists} "$TEMP\own.tmp"
      !insertmacro record "temp$\town intact"
    ${Else}
      !insertmacro record "temp$\town missing"
    ${EndIf}
  ${ElseIf} $temp_use == "leave"
    CreateDirectory "$TEMP\leftover"
    FileOpen $5 "$TEMP\leftover\inner.tmp" w
    FileClose $5
    FileOpen $5 "$TEMP\left.tmp" w
    FileClose $5
  ${EndIf}
  ${If} $record != ""
    FileClose $R9
  ${EndIf}
  SetErrorLevel ${EXIT_CODE}
SectionEnd

Section "Uninstall"
  Delete "$INSTDIR\MOLVANE.exe"
  Delete "$INSTDIR\MOLVANE-Update.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

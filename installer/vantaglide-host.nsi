; The per-user installer of VantaGlide: no administrator rights, the program in the user's local
; programs folder, a Start-menu entry and an uninstaller. /S installs silently; /restart (what
; self-update passes) starts the program again once its files are replaced.
;
;   makensis -DVERSION=1.4.2 -DPROGRAM=vantaglide-host.exe -DOUTFILE=VantaGlideSetup-1.4.2.exe \
;            installer/vantaglide-host.nsi

!ifndef VERSION | PROGRAM | OUTFILE
  !error "define VERSION, PROGRAM (the program file) and OUTFILE"
!endif

Unicode true
; A 32-bit installer would "succeed" under 64-bit Wine and install nothing.
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include FileFunc.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VantaGlide"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define EXE "vantaglide-host.exe"

Name "VantaGlide"
OutFile "${OUTFILE}"
; An update goes where the first installation went.
InstallDir "$LOCALAPPDATA\Programs\VantaGlide"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; The copy that started an update ends right after starting it; its file stays locked until it
; has gone, so wait for that (at most 20 seconds).
Function WaitForTheProgramToEnd
  StrCpy $R9 0
  retry:
    IfFileExists "$INSTDIR\${EXE}" 0 done
    ClearErrors
    FileOpen $R8 "$INSTDIR\${EXE}" a
    IfErrors 0 unlocked
    IntOp $R9 $R9 + 1
    IntCmp $R9 100 done
    Sleep 200
    Goto retry
  unlocked:
    FileClose $R8
  done:
FunctionEnd

Section
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  Call WaitForTheProgramToEnd
  File "/oname=${EXE}" "${PROGRAM}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\VantaGlide.lnk" "$INSTDIR\${EXE}"

  ; The program finds its installation here (and Windows lists it under installed apps).
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "VantaGlide"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "VantaGlide"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/restart" $R1
  IfErrors +2
    Exec '"$INSTDIR\${EXE}"'
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\VantaGlide.lnk"
  ; "Start with Windows" would point at a program that is gone.
  DeleteRegValue HKCU "${RUN_KEY}" "VantaGlide"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "$INSTDIR\${EXE}"
  RMDir /r "$INSTDIR\updates"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd

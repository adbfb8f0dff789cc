; The per-user installer of VantaGlide: no administrator rights, the program in the user's local
; programs folder, a Start-menu entry and an uninstaller. /S installs silently; /restart (what
; self-update passes) starts the program again once its files are replaced. A running agent is
; asked to quit before its files are replaced or removed, and an update starts it again.
;
; It packs the folder that cmake/windows_runtime.sh stages (bin\vantaglide-host.exe with its DLLs,
; lib\gstreamer-1.0, libexec\gstreamer-1.0), or a lone program as bin\vantaglide-host.exe, as
; the tests' probe is packed:
;
;   makensis -DVERSION=1.4.2 -DSTAGE=build-win/installer-stage -DOUTFILE=VantaGlideSetup-1.4.2.exe \
;            installer/vantaglide-host.nsi
;   makensis -DVERSION=1.4.2 -DPROGRAM=probe.exe -DOUTFILE=VantaGlideSetup-test.exe \
;            installer/vantaglide-host.nsi

!ifndef VERSION | OUTFILE
  !error "define VERSION, OUTFILE and either STAGE (the staged folder) or PROGRAM (a lone program)"
!endif
!ifdef STAGE & PROGRAM
  !error "define STAGE or PROGRAM, not both"
!endif
!ifndef STAGE & PROGRAM
  !error "define STAGE (the staged folder) or PROGRAM (a lone program)"
!endif

Unicode true
; A 32-bit installer would "succeed" under 64-bit Wine and install nothing.
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include FileFunc.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VantaGlide"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define EXE "$INSTDIR\bin\vantaglide-host.exe"
; The class of the agent's hidden tray window (shell/tray_shell_win.cpp).
!define TRAY_WINDOW_CLASS "VantaGlideTrayWindow"
!define WM_CLOSE 0x0010

; 1 when an agent ran when the installer started and was asked to quit.
Var AgentWasRunning

Name "VantaGlide"
OutFile "${OUTFILE}"
; An update goes where the first installation went.
InstallDir "$LOCALAPPDATA\Programs\VantaGlide"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; The running agent (one per logon, so one tray window on this desktop) is asked to quit as
; "Quit VantaGlide" would: its window stays until it has stopped (display unplugged, icon
; removed, cars told), so its going is the sign; wait for that at most 10 seconds.
!macro AGENT_FUNCTIONS prefix
Function ${prefix}CloseRunningAgent
  StrCpy $AgentWasRunning 0
  FindWindow $R0 "${TRAY_WINDOW_CLASS}"
  IntCmp $R0 0 done
  StrCpy $AgentWasRunning 1
  ; Posted, not sent: an agent that does not answer must not hold the installer up.
  System::Call 'user32::PostMessageW(p $R0, i ${WM_CLOSE}, p 0, p 0)'
  StrCpy $R9 0
  wait:
    Sleep 200
    FindWindow $R0 "${TRAY_WINDOW_CLASS}"
    IntCmp $R0 0 done
    IntOp $R9 $R9 + 1
    IntCmp $R9 50 done
    Goto wait
  done:
FunctionEnd

; The copy that started an update, or that was asked to quit, leaves its window before its
; process ends; its file stays locked until it has gone, so wait for that (at most 20 seconds).
Function ${prefix}WaitForTheProgramToEnd
  StrCpy $R9 0
  retry:
    IfFileExists "${EXE}" 0 done
    ClearErrors
    FileOpen $R8 "${EXE}" a
    IfErrors 0 unlocked
    IntOp $R9 $R9 + 1
    IntCmp $R9 100 done
    Sleep 200
    Goto retry
  unlocked:
    FileClose $R8
  done:
FunctionEnd
!macroend
!insertmacro AGENT_FUNCTIONS ""
!insertmacro AGENT_FUNCTIONS "un."

Section
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  Call CloseRunningAgent
  Call WaitForTheProgramToEnd
  ; GStreamer loads every plugin it finds there: one that an update dropped must not stay.
  RMDir /r "$INSTDIR\lib\gstreamer-1.0"
  RMDir /r "$INSTDIR\libexec\gstreamer-1.0"
!ifdef STAGE
  File /r "${STAGE}/*"
!else
  SetOutPath "$INSTDIR\bin"
  File "/oname=vantaglide-host.exe" "${PROGRAM}"
  SetOutPath "$INSTDIR"
!endif
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\VantaGlide.lnk" "${EXE}"

  ; The program finds its installation here (and Windows lists it under installed apps).
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "VantaGlide"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "VantaGlide"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "${EXE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  ; The agent runs again after an update that stopped it, and after self-update's /restart.
  StrCmp $AgentWasRunning 1 restart
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/restart" $R1
  IfErrors done
  restart:
    Exec '"${EXE}"'
  done:
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Call un.CloseRunningAgent
  Call un.WaitForTheProgramToEnd
  Delete "$SMPROGRAMS\VantaGlide.lnk"
  ; "Start with Windows" would point at a program that is gone.
  DeleteRegValue HKCU "${RUN_KEY}" "VantaGlide"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  RMDir /r "$INSTDIR\bin"
  RMDir /r "$INSTDIR\lib"
  RMDir /r "$INSTDIR\libexec"
  RMDir /r "$INSTDIR\updates"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd

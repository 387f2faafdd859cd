; Per-user installer of Brimvale Uploader: no administrator rights, installs under the user's
; local programs folder. makensis -DVERSION=x.y.z -DBUILD=<folder with the program>
; -DICON=<the program's .ico> -DOUT=<file>
Unicode true
!include WinMessages.nsh
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma
ManifestDPIAware true
Icon "${ICON}"
UninstallIcon "${ICON}"

!define NAME "Brimvale Uploader"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\com.brimvale.uploader"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Name "${NAME}"
OutFile "${OUT}"
InstallDir "$LOCALAPPDATA\Programs\${NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${NAME}"
VIAddVersionKey "FileDescription" "${NAME} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Brimvale"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; A running copy keeps its program file: ask it to end through its tray window and wait for
; the window to go, up to ten seconds. $0 is 1 when a copy was running.
!macro EndRunningCopy
  StrCpy $0 0
  FindWindow $1 "BrimvaleUploaderTray"
  StrCmp $1 0 ended
    StrCpy $0 1
    SendMessage $1 ${WM_CLOSE} 0 0
    StrCpy $2 0
    waiting:
      Sleep 100
      FindWindow $1 "BrimvaleUploaderTray"
      StrCmp $1 0 ended
      IntOp $2 $2 + 1
      IntCmp $2 100 ended waiting ended
  ended:
!macroend

; The program may still be ending after its window went: try its file again for ten seconds.
!macro DeleteProgramFile
  StrCpy $2 0
  deleting:
    Delete "$INSTDIR\brimvale-uploader.exe"
    IfFileExists "$INSTDIR\brimvale-uploader.exe" 0 deleted
    Sleep 100
    IntOp $2 $2 + 1
    IntCmp $2 100 deleted deleting deleted
  deleted:
!macroend

Section "Install"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  !insertmacro EndRunningCopy
  !insertmacro DeleteProgramFile
  File "${BUILD}\brimvale-uploader.exe"
  File "${BUILD}\WebView2Loader.dll"
  File "${BUILD}\WebView2-LICENSE.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\brimvale-uploader.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Brimvale"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\brimvale-uploader.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; An upgrade of a running copy starts the new one as Windows starts it: in the tray.
  StrCmp $0 1 0 +2
    Exec '"$INSTDIR\brimvale-uploader.exe" --background'
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  !insertmacro EndRunningCopy
  DeleteRegValue HKCU "${RUN_KEY}" "${NAME}"
  Delete "$SMPROGRAMS\${NAME}.lnk"
  !insertmacro DeleteProgramFile
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\WebView2-LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The uploads, settings and sign-in live in the application folder; keeping it is the default.
  MessageBox MB_YESNO|MB_ICONQUESTION "Also delete your upload list, settings and sign-in?$\r$\n($APPDATA\${NAME})" /SD IDNO IDNO keep
    RMDir /r "$APPDATA\${NAME}"
    RMDir /r "$LOCALAPPDATA\${NAME}"
  keep:
SectionEnd

; Per-user installer of Brimvale Uploader: no administrator rights, installs under the user's
; local programs folder. makensis -DVERSION=x.y.z -DBUILD=<folder with the program> -DOUT=<file>
Unicode true
!include WinMessages.nsh
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma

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

Section "Install"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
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
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  ; A running copy would keep its files; ask it to end through its window first.
  FindWindow $0 "BrimvaleUploaderTray"
  StrCmp $0 0 closed
    SendMessage $0 ${WM_CLOSE} 0 0
    ; Its files can go once it has ended: wait for its window to go, up to ten seconds.
    StrCpy $1 0
    waiting:
      Sleep 100
      FindWindow $0 "BrimvaleUploaderTray"
      StrCmp $0 0 closed
      IntOp $1 $1 + 1
      IntCmp $1 100 closed waiting closed
  closed:
  DeleteRegValue HKCU "${RUN_KEY}" "${NAME}"
  Delete "$SMPROGRAMS\${NAME}.lnk"
  ; The program may still be ending: try its file again for up to ten seconds.
  StrCpy $1 0
  deleting:
    Delete "$INSTDIR\brimvale-uploader.exe"
    IfFileExists "$INSTDIR\brimvale-uploader.exe" 0 deleted
    Sleep 100
    IntOp $1 $1 + 1
    IntCmp $1 100 deleted deleting deleted
  deleted:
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

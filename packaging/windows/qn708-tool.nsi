; The station's Windows installer: the station and qn708-flash under Program Files, a Start-menu
; shortcut that starts the station in the operator's own working directory, and an uninstaller
; that leaves the operator's settings and records. Built by scripts/package_windows.sh:
;   makensis -DVERSION=1.0.2 -DVERSION_TEXT=v1.0.2_20210924 -DSTAGE=<files> -DOUTFILE=<exe> qn708-tool.nsi
; A 64-bit installer for a 64-bit program (and for Wine prefixes without 32-bit support).
Target amd64-unicode
SetCompressor /SOLID lzma
!include "MUI2.nsh"
!include "x64.nsh"
!include "LogicLib.nsh"

!define PRODUCT "QN708 Production Tool"
!define PUBLISHER "QN708 production tool authors"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\qn708-tool"
; Active Setup runs its command once for every user who logs on, so each operator gets the
; station's working directory before the shortcut needs it.
!define ACTIVE_SETUP_KEY "Software\Microsoft\Active Setup\Installed Components\qn708-tool"
; The station keeps config.json and Logs\ in its working directory: per user, outside Program
; Files (which an operator cannot write), and left in place by updates and the uninstaller.
!define WORK_DIR "%LOCALAPPDATA%\qn708-tool"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
BrandingText "${PRODUCT} ${VERSION_TEXT}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} installer"
VIAddVersionKey /LANG=1033 "LegalCopyright" "See LICENSE.txt"

!define MUI_ICON "${STAGE}\icon\veltaro.ico"
!define MUI_UNICON "${STAGE}\icon\veltaro.ico"
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} needs 64-bit Windows."
    Abort
  ${EndIf}
  SetRegView 64
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Install"
  ; The installing user's working directory now; every other user's at their next logon.
  SetShellVarContext current
  CreateDirectory "$LOCALAPPDATA\qn708-tool"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File "${STAGE}\qn708-tool.exe"
  File "${STAGE}\qn708-flash.exe"
  File "${STAGE}\README.txt"
  File "${STAGE}\qn708-flash.md"
  File "${STAGE}\LICENSE.txt"
  SetOutPath "$INSTDIR\icon"
  File "${STAGE}\icon\veltaro.ico"
  SetOutPath "$INSTDIR\licenses"
  File "${STAGE}\licenses\*.txt"
  SetOutPath "$INSTDIR\source"
  File "${STAGE}\source\*.zip"

  WriteRegStr HKLM "${ACTIVE_SETUP_KEY}" "" "${PRODUCT}"
  WriteRegStr HKLM "${ACTIVE_SETUP_KEY}" "Version" "${VERSION}"
  WriteRegExpandStr HKLM "${ACTIVE_SETUP_KEY}" "StubPath" '"%SystemRoot%\System32\cmd.exe" /c if not exist "${WORK_DIR}" mkdir "${WORK_DIR}"'

  ; The shortcut's working directory stays unexpanded, so it is each user's own.
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  StrCpy $OUTDIR "${WORK_DIR}"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\qn708-tool.exe" "" \
    "$INSTDIR\icon\veltaro.ico" 0 SW_SHOWNORMAL "" "${PRODUCT} ${VERSION_TEXT}"
  SetOutPath "$INSTDIR"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\qn708-tool.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Removes the program and nothing of the operators': config.json and Logs\ stay in each
; user's working directory.
Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  Delete "$INSTDIR\qn708-tool.exe"
  Delete "$INSTDIR\qn708-flash.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\qn708-flash.md"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\icon\veltaro.ico"
  RMDir "$INSTDIR\icon"
  Delete "$INSTDIR\licenses\*.txt"
  RMDir "$INSTDIR\licenses"
  Delete "$INSTDIR\source\*.zip"
  RMDir "$INSTDIR\source"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${ACTIVE_SETUP_KEY}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

; The Windows installer, NuvraLive-Setup-<version>.exe, built by
; scripts/build-installer:
;   makensis -DVERSION=1.0.0 -DPROGRAM=nuvra-live.exe -DCLOSER=close-running.exe
;            -DART=build-windows/art -DOUTFILE=Setup.exe installer.nsi
; It installs for the current user or for all users (/CurrentUser, /AllUsers
; on the command line, a page otherwise), adds a Start-menu entry and an
; uninstaller, and offers to start Nuvra Live at the end. When OBS Studio is
; missing it offers to open OBS's download page: it never downloads or runs
; anything itself.
;
; A running Nuvra Live holds its program file, so the installer and the
; uninstaller first ask it to Quit (close-running.exe, unpacked into the
; temporary folder). When the program still cannot be replaced they stop
; with status 2 and leave the installed version and its uninstall entry as
; they were. They also refuse, with status 2, to install over a newer version
; (unless /allowdowngrade is given) and to add a second install of the other
; kind beside the one there.
; A 64-bit installer: Wine without its 32-bit half runs it too, and so does any
; Windows that can run the companion.
Target amd64-unicode
SetCompressor /SOLID lzma

!define PRODUCT "Nuvra Live"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\NuvraLive"
!define OBS_DOWNLOAD "https://obsproject.com/download"
!define SITE "https://nuvra.live/"
!define HELP "https://nuvra.live/#steps-heading"
; What the installer and uninstaller end with when they refuse or fail, as
; NSIS does for an installation its script aborts.
!define REFUSED 2

!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR "${PRODUCT}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "InstallMode"
!include MultiUser.nsh
!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include x64.nsh

Name "${PRODUCT}"
OutFile "${OUTFILE}"
BrandingText "${PRODUCT} ${VERSION}"
; A file that cannot be written stops the installation instead of being
; skipped: skipping it would leave the old program under the new version.
AllowSkipFiles off
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey "LegalCopyright" "Nuvra Live"

!define MUI_ICON "${ART}\nuvra-live.ico"
!define MUI_UNICON "${ART}\nuvra-live.ico"
!define MUI_HEADERIMAGE
!define MUI_HEADERIMAGE_RIGHT
!define MUI_HEADERIMAGE_BITMAP "${ART}\header.bmp"
!define MUI_HEADERIMAGE_UNBITMAP "${ART}\header.bmp"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${ART}\wizard.bmp"
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "${ART}\wizard.bmp"
!define MUI_ABORTWARNING

!define MUI_FINISHPAGE_RUN "$INSTDIR\nuvra-live.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT} now"
!insertmacro MUI_PAGE_WELCOME
!define MULTIUSER_PAGE_CUSTOMFUNCTION_LEAVE InstallModeLeave
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE un.ConfirmLeave
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Asks a running copy of the installed program to Quit. Interactive runs say
; so first and may cancel. Pushes "ok" once the program can be replaced,
; "cancel" when the user declined, "busy" when it is still in use.
!macro CLOSE_RUNNING UN
Function ${UN}CloseRunning
  Push $0
  InitPluginsDir
  SetOutPath "$PLUGINSDIR"
  File "/oname=$PLUGINSDIR\close-running.exe" "${CLOSER}"
  nsExec::Exec '"$PLUGINSDIR\close-running.exe" find "$INSTDIR\nuvra-live.exe"'
  Pop $0
  ${If} $0 == 1
    MessageBox MB_OKCANCEL|MB_ICONINFORMATION "${PRODUCT} is running. It will be closed to continue." /SD IDOK IDOK close
    Pop $0
    Push "cancel"
    Return
  ${EndIf}
  close:
  nsExec::Exec '"$PLUGINSDIR\close-running.exe" quit "$INSTDIR\nuvra-live.exe"'
  Pop $0
  ${If} $0 == 0
    Pop $0
    Push "ok"
  ${Else}
    Pop $0
    Push "busy"
  ${EndIf}
FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING ""
!insertmacro CLOSE_RUNNING "un."

!define BUSY_TEXT "${PRODUCT} could not be closed, so its program can be neither replaced nor removed.$\r$\n$\r$\nUse Quit in the panel's Settings, then try again."

; Pages where the user can step back stay open on a refusal; a silent run ends.
!macro CLOSE_OR_STAY UN
  Call ${UN}CloseRunning
  Pop $0
  ${If} $0 == "busy"
    MessageBox MB_ICONSTOP "${BUSY_TEXT}" /SD IDOK
  ${EndIf}
  ${If} $0 != "ok"
    Abort
  ${EndIf}
!macroend

!macro CLOSE_OR_END UN
  Call ${UN}CloseRunning
  Pop $0
  ${If} $0 != "ok"
    ${If} $0 == "busy"
      MessageBox MB_ICONSTOP "${BUSY_TEXT}" /SD IDOK
    ${EndIf}
    SetErrorLevel ${REFUSED}
    Quit
  ${EndIf}
!macroend

; Refuses what must not be installed over: a newer version (unless
; /allowdowngrade) and an install of the other kind. Pushes the reason,
; empty when there is none.
Function InstalledRefusal
  Push $0
  Push $1
  Push $2
  Push $3
  ; The other kind first: its entry would stay behind beside this one.
  ${If} $MultiUser.InstallMode == "AllUsers"
    ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "DisplayVersion"
    ReadRegStr $1 HKCU "${UNINSTALL_KEY}" "InstallLocation"
    StrCpy $2 "for you only"
    StrCpy $3 "for all users"
  ${Else}
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "DisplayVersion"
    ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    StrCpy $2 "for all users"
    StrCpy $3 "for you only"
  ${EndIf}
  ${If} $0 != ""
    StrCpy $0 "${PRODUCT} $0 is already installed $2, in $1.$\r$\n$\r$\nTo update it, install $2 again. To install it $3 instead, uninstall that one first."
    Goto done
  ${EndIf}
  ReadRegStr $0 SHCTX "${UNINSTALL_KEY}" "DisplayVersion"
  StrCpy $1 ""
  ${If} $0 != ""
    ${VersionCompare} "$0" "${VERSION}" $1
  ${EndIf}
  ${If} $1 == 1
    ${GetParameters} $2
    ClearErrors
    ${GetOptions} $2 "/allowdowngrade" $2
    ${If} ${Errors}
      StrCpy $0 "${PRODUCT} $0 is installed, which is newer than ${VERSION}.$\r$\n$\r$\nTo go back to ${VERSION}, start this installer with this option:$\r$\n/allowdowngrade"
      Goto done
    ${EndIf}
  ${EndIf}
  StrCpy $0 ""
  done:
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "${PRODUCT} needs 64-bit Windows 10 or 11." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
  !insertmacro MULTIUSER_INIT
  Call InstalledRefusal
  Pop $0
  ${If} $0 != ""
    MessageBox MB_ICONSTOP "$0" /SD IDOK
    SetErrorLevel ${REFUSED}
    Quit
  ${EndIf}
FunctionEnd

Function InstallModeLeave
  Call InstalledRefusal
  Pop $0
  ${If} $0 != ""
    MessageBox MB_ICONSTOP "$0"
    Abort
  ${EndIf}
FunctionEnd

Function DirectoryLeave
  !insertmacro CLOSE_OR_STAY ""
FunctionEnd

Function un.onInit
  SetRegView 64
  !insertmacro MULTIUSER_UNINIT
FunctionEnd

Function un.ConfirmLeave
  !insertmacro CLOSE_OR_STAY "un."
FunctionEnd

; The places where the companion itself looks for OBS.
Function OfferOBS
  ${If} ${FileExists} "$PROGRAMFILES64\obs-studio\bin\64bit\obs64.exe"
  ${OrIf} ${FileExists} "$PROGRAMFILES32\obs-studio\bin\64bit\obs64.exe"
  ${OrIf} ${FileExists} "$LOCALAPPDATA\Programs\obs-studio\bin\64bit\obs64.exe"
    Return
  ${EndIf}
  MessageBox MB_YESNO|MB_ICONQUESTION "${PRODUCT} works with OBS Studio, which is not installed on this computer.$\r$\n$\r$\nOpen the OBS Studio download page now? Install OBS, then start ${PRODUCT}." /SD IDNO IDNO done
  ExecShell "open" "${OBS_DOWNLOAD}"
  done:
FunctionEnd

; The uninstall entry is written only once the program is in place, so a
; failed run leaves the entry of the version that is still installed.
Section "${PRODUCT}"
  !insertmacro CLOSE_OR_END ""
  SetOutPath "$INSTDIR"
  File "/oname=nuvra-live.exe" "${PROGRAM}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\nuvra-live.exe"
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "Nuvra Live"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\nuvra-live.exe"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallMode" "$MultiUser.InstallMode"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe" /$MultiUser.InstallMode'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /$MultiUser.InstallMode /S'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "URLInfoAbout" "${SITE}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "HelpLink" "${HELP}"
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  Call OfferOBS
SectionEnd

; Only the program's own files go: OBS's settings and the companion's log
; folder in the user's AppData stay as they are. A program that still runs
; stops the uninstall before anything is removed.
Section "Uninstall"
  !insertmacro CLOSE_OR_END "un."
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\nuvra-live.exe"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
SectionEnd

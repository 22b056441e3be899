; The player's installer, korvath-downloader-setup.exe, made by
; scripts/package-windows.sh:
;
;   makensis -INPUTCHARSET UTF8 -DVERSION=1.0 -DVERSION4=1.0.0.0 -DFILES=STAGE -DICON=ICO -DOUT_FILE=SETUP
;            [-DDOWNLOADER] [-DSIGN=COMMAND] korvath-downloader.nsi
;
; FILES holds the programs to install (korvath-downloader.exe when DOWNLOADER
; is defined, korvath-manifest.exe); SIGN, when given, is run on the
; uninstaller and on the installer with the file's path.
;
; It installs for the current user alone, without elevation, under
; %LOCALAPPDATA%\Programs, with a Start-menu entry and an entry of its own
; among the installed programs. /S installs (and uninstalls) silently; /D=DIR,
; last on the command line, names another folder.

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!define APP_ID "com.brimlo.korvath.downloader"
!define APP_NAME "《Korvath》下载器"
!define PUBLISHER "Brimlo"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
!define UNINSTALLER "uninstall.exe"
!define START_MENU_ENTRY "$SMPROGRAMS\${APP_NAME}.lnk"

!ifdef SIGN
!uninstfinalize '"${SIGN}" "%1"'
!finalize '"${SIGN}" "%1"'
!endif

Name "${APP_NAME}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\Korvath Downloader"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PUBLISHER}"

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=2052 "ProductName" "${APP_NAME}"
VIAddVersionKey /LANG=2052 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=2052 "FileDescription" "${APP_NAME} 安装程序"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "LegalCopyright" "Copyright (C) ${PUBLISHER}"
VIAddVersionKey /LANG=2052 "OriginalFilename" "korvath-downloader-setup.exe"

!include "MUI2.nsh"
!include "FileFunc.nsh"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!ifdef DOWNLOADER
!define MUI_FINISHPAGE_RUN "$INSTDIR\korvath-downloader.exe"
!endif
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "SimpChinese"

Function .onInit
    SetShellVarContext current
FunctionEnd

Function un.onInit
    SetShellVarContext current
FunctionEnd

Section
    SetOutPath "$INSTDIR"
!ifdef DOWNLOADER
    File "${FILES}/korvath-downloader.exe"
!endif
    File "${FILES}/korvath-manifest.exe"
    WriteUninstaller "$INSTDIR\${UNINSTALLER}"

!ifdef DOWNLOADER
    CreateShortcut "${START_MENU_ENTRY}" "$INSTDIR\korvath-downloader.exe" "" \
        "$INSTDIR\korvath-downloader.exe" 0
!endif

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
!ifdef DOWNLOADER
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\korvath-downloader.exe,0"
!endif
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; The client in the save folder and the remembered folder stay.
Section "Uninstall"
    Delete "${START_MENU_ENTRY}"
    Delete "$INSTDIR\korvath-downloader.exe"
    Delete "$INSTDIR\korvath-manifest.exe"
    Delete "$INSTDIR\${UNINSTALLER}"
    RMDir "$INSTDIR"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

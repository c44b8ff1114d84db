; The Windows installer of kuvo: per machine, elevated, Simplified Chinese. scripts/package-windows
; runs makensis with these definitions:
;   KUVO_VERSION       the client version, "0.1.15+16"
;   KUVO_FILE_VERSION  the same as four numbers, "0.1.15.16"
;   KUVO_FILES         a generated script that puts the staged files under $INSTDIR
;   KUVO_REMOVE_FILES  a generated script that removes exactly those files and their folders
;   KUVO_WEBSITE       the product's website, for Add/Remove Programs
;   KUVO_ICON          the program's icon (host/resources/kuvo.ico)
;   KUVO_WIZARD        the finish page's picture (wizard.bmp beside this file)
;   KUVO_OUTFILE       where the installer goes
;
; While it works (install, upgrade or removal) it holds the maintenance lock that kuvo_zeph
; checks at start-up, so no client starts on half-replaced files. A running client is asked to
; exit through its window's exit request, the path of the tray menu's exit entry.
;
; Exit codes: 0 done; 1 cancelled by the user; 2 refused (not elevated, Windows too old,
; another installer at work, the client would not exit, the earlier version's removal failed).

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true
ManifestSupportedOS Win10

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "WinVer.nsh"
!include "FileFunc.nsh"

!define PRODUCT "kuvo"
!define PROGRAM "kuvo_zeph.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\kuvo"
!define START_MENU_FOLDER "$SMPROGRAMS\kuvo"
!define UNINSTALL_SHORTCUT "卸载 kuvo.lnk"
; The names kuvo_zeph uses: the installer's lock, the running client's lock and window class,
; and its window's exit request (WM_APP + 2).
!define MAINTENANCE_LOCK "Global\run.kuvo.zeph.maintenance"
!define INSTANCE_LOCK "Global\run.kuvo.zeph"
!define WINDOW_CLASS "run.kuvo.zeph.MainWindow"
!define EXIT_REQUEST 0x8002
!define SYNCHRONIZE 0x00100000
!define ERROR_FILE_NOT_FOUND 2
!define ERROR_ALREADY_EXISTS 183
; How long a client may take to exit (it stops its core first), in 250 ms steps.
!define CLIENT_EXIT_STEPS 80
!define EXIT_REFUSED 2

Name "${PRODUCT}"
OutFile "${KUVO_OUTFILE}"
InstallDir "$PROGRAMFILES64\kuvo"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "kuvo ${KUVO_VERSION}"
ShowInstDetails show
ShowUninstDetails show
AllowSkipFiles off

VIProductVersion "${KUVO_FILE_VERSION}"
VIFileVersion "${KUVO_FILE_VERSION}"
VIAddVersionKey /LANG=2052 "ProductName" "kuvo"
VIAddVersionKey /LANG=2052 "CompanyName" "kuvo"
VIAddVersionKey /LANG=2052 "FileDescription" "kuvo 安装程序"
VIAddVersionKey /LANG=2052 "FileVersion" "${KUVO_VERSION}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${KUVO_VERSION}"
VIAddVersionKey /LANG=2052 "LegalCopyright" "kuvo"

Var MaintenanceLock
Var Upgrading

!define MUI_ICON "${KUVO_ICON}"
!define MUI_UNICON "${KUVO_ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${KUVO_WIZARD}"
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "${KUVO_WIZARD}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "启动 kuvo"
!define MUI_FINISHPAGE_RUN_FUNCTION StartClient

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

; What the installer and the uninstaller share; PREFIX is "" or "un.".
!macro KUVO_SHARED PREFIX

; Ends the program with EXIT_REFUSED after telling why (silently under /S).
Function ${PREFIX}Refuse
  Exch $0
  MessageBox MB_OK|MB_ICONSTOP "$0" /SD IDOK
  SetErrorLevel ${EXIT_REFUSED}
  Quit
FunctionEnd

Function ${PREFIX}CheckSystem
  ${IfNot} ${AtLeastWin10}
    Push "kuvo 需要 Windows 10 或更高版本。"
    Call ${PREFIX}Refuse
  ${EndIf}
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "admin"
    Push "请以管理员身份运行 kuvo 安装程序。"
    Call ${PREFIX}Refuse
  ${EndIf}
FunctionEnd

; Created here and held until the program ends. When it already exists another installer is at
; work, unless this is an earlier version's uninstaller that a newer installer runs (/upgrade):
; that installer holds it.
Function ${PREFIX}TakeMaintenanceLock
  System::Call 'kernel32::CreateMutexW(p 0, i 0, w "${MAINTENANCE_LOCK}") p .r0 ?e'
  Pop $1
  ${If} $0 = 0
    Push "无法取得安装锁（系统错误 $1），请稍后重试。"
    Call ${PREFIX}Refuse
  ${EndIf}
  StrCpy $MaintenanceLock $0
  ${If} $1 = ${ERROR_ALREADY_EXISTS}
  ${AndIf} $Upgrading != 1
    Push "另一个 kuvo 安装或卸载程序正在运行，请等它结束后再试。"
    Call ${PREFIX}Refuse
  ${EndIf}
FunctionEnd

; A client runs while its single-instance lock exists, whether its window is up yet or not. It
; is asked once to exit, as its tray menu would, and waited for; if it is still there after
; CLIENT_EXIT_STEPS, the user may retry after exiting it by hand, or the work is refused.
Function ${PREFIX}CloseRunningClient
  StrCpy $R2 0
  StrCpy $R3 0
  ${Do}
    System::Call 'kernel32::OpenMutexW(i ${SYNCHRONIZE}, i 0, w "${INSTANCE_LOCK}") p .r0 ?e'
    Pop $1
    ${If} $0 = 0
    ${AndIf} $1 = ${ERROR_FILE_NOT_FOUND}
      ${Break}
    ${EndIf}
    ${If} $0 <> 0
      System::Call 'kernel32::CloseHandle(p r0)'
    ${EndIf}
    ${If} $R3 = 0
      FindWindow $2 "${WINDOW_CLASS}"
      ${If} $2 <> 0
        System::Call 'user32::PostMessageW(p r2, i ${EXIT_REQUEST}, p 0, p 0) i .r3'
        ${If} $3 <> 0
          StrCpy $R3 1
          DetailPrint "正在退出运行中的 kuvo 客户端……"
        ${EndIf}
      ${EndIf}
    ${EndIf}
    ${If} $R2 >= ${CLIENT_EXIT_STEPS}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "kuvo 客户端仍在运行。请在任务栏通知区域右键点击 kuvo 图标，选择“退出客户端并断开连接”，然后点击“重试”。" /SD IDCANCEL IDRETRY retry
      DetailPrint "kuvo 客户端没有退出，已停止。"
      SetErrorLevel ${EXIT_REFUSED}
      Quit
    retry:
      StrCpy $R2 0
      StrCpy $R3 0
    ${EndIf}
    Sleep 250
    IntOp $R2 $R2 + 1
  ${Loop}
FunctionEnd

!macroend
!insertmacro KUVO_SHARED ""
!insertmacro KUVO_SHARED "un."

Function .onInit
  SetRegView 64
  SetShellVarContext all
  StrCpy $Upgrading 0
  Call CheckSystem
  Call TakeMaintenanceLock
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
  StrCpy $Upgrading 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/upgrade" $1
  ${IfNot} ${Errors}
    StrCpy $Upgrading 1
  ${EndIf}
  Call un.CheckSystem
  Call un.TakeMaintenanceLock
FunctionEnd

; The client checks the maintenance lock at start-up, so it is let go before the client starts.
Function StartClient
  System::Call 'kernel32::CloseHandle(p $MaintenanceLock)'
  StrCpy $MaintenanceLock 0
  Exec '"$INSTDIR\${PROGRAM}"'
FunctionEnd

Section "kuvo" MainSection
  SectionIn RO
  Call CloseRunningClient

  ; An earlier installation is taken away by its own uninstaller first, so that no file the
  ; new version no longer has is left behind. It runs in place (_?=) so that this waits for it.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\${UNINSTALLER}"
    DetailPrint "正在移除旧版本……"
    ClearErrors
    ExecWait '"$0\${UNINSTALLER}" /S /upgrade _?=$0' $1
    ${If} ${Errors}
    ${OrIf} $1 <> 0
      DetailPrint "旧版本未能移除（$1）。"
      Push "无法移除旧版本的 kuvo，安装已停止。请先在“设置 → 应用”中卸载 kuvo，然后再安装。"
      Call Refuse
    ${EndIf}
    Delete "$0\${UNINSTALLER}"
    RMDir "$0"
  ${EndIf}

  !include "${KUVO_FILES}"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateDirectory "${START_MENU_FOLDER}"
  CreateShortcut "${START_MENU_FOLDER}\kuvo.lnk" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0
  CreateShortcut "${START_MENU_FOLDER}\${UNINSTALL_SHORTCUT}" "$INSTDIR\${UNINSTALLER}"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "kuvo"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${KUVO_VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "kuvo"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "${KUVO_WEBSITE}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM},0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; Removes what the installer put there and nothing else: a folder is removed only once empty.
; Each user's own data (%LOCALAPPDATA%\kuvo-zeph: the saved login and the core's runtime
; folder) belongs to that user and stays.
Section "Uninstall"
  Call un.CloseRunningClient
  !include "${KUVO_REMOVE_FILES}"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  Delete "${START_MENU_FOLDER}\kuvo.lnk"
  Delete "${START_MENU_FOLDER}\${UNINSTALL_SHORTCUT}"
  RMDir "${START_MENU_FOLDER}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

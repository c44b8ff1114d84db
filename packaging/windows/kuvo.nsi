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
;   KUVO_SETUP_PLUGIN  the folder of kuvo_setup.dll, the installer's own plug-in (host/setup)
;   KUVO_SIGN          optional: a command that signs the file named by its last argument in
;                      place; it is run on the uninstaller and the installer as makensis makes them
;
; The installation folder gets rights that only administrators can change (kuvo_setup.dll's
; ProtectFolder) before anything is written to it; an earlier version's folder that another
; account could have changed is never run from or upgraded. A new version is written completely
; to a staging folder inside the installation and then swapped in by renames, so that a failed
; upgrade leaves the earlier version working and registered.
;
; While it works (install, upgrade or removal) it holds the maintenance lock that kuvo_zeph
; checks at start-up, so no client starts on half-replaced files. A running client is asked to
; exit through its window's exit request, the path of the tray menu's exit entry.
;
; Exit codes: 0 done; 1 cancelled by the user; 2 refused (not elevated, Windows too old,
; another installer at work, the client would not exit, an unsafe or occupied folder, the new
; version could not be put in place).
;
; The uninstaller takes /REMOVEUSERDATA (silent or not) to remove the uninstalling account's own
; data too; its components page offers the same, unticked.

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

!addplugindir /amd64-unicode "${KUVO_SETUP_PLUGIN}"
!ifdef KUVO_SIGN
  !finalize '${KUVO_SIGN} "%1"' = 0
  !uninstfinalize '${KUVO_SIGN} "%1"' = 0
!endif

!define PRODUCT "kuvo"
!define PROGRAM "kuvo_zeph.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\kuvo"
!define START_MENU_FOLDER "$SMPROGRAMS\kuvo"
!define UNINSTALL_SHORTCUT "卸载 kuvo.lnk"
; The names kuvo_zeph uses: the installer's lock, the running client's lock (both in kuvo's
; private namespace, which kuvo_setup.dll opens) and window class, and its window's exit
; request (WM_APP + 2).
!define MAINTENANCE_LOCK "run.kuvo.zeph.maintenance"
!define INSTANCE_LOCK "run.kuvo.zeph"
!define WINDOW_CLASS "run.kuvo.zeph.MainWindow"
!define EXIT_REQUEST 0x8002
!define ERROR_ALREADY_EXISTS 183
; Inside the installation, so that both share its rights and a rename never crosses a volume.
!define STAGING ".kuvo-staging"
!define PREVIOUS ".kuvo-previous"
!define INSTALLED_FILES "installed-files.txt"
!define USER_DATA "kuvo-zeph"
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
; The registered installation's folder, or "".
Var OldLocation

!define MUI_ICON "${KUVO_ICON}"
!define MUI_UNICON "${KUVO_ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${KUVO_WIZARD}"
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "${KUVO_WIZARD}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "启动 kuvo"
!define MUI_FINISHPAGE_RUN_FUNCTION StartClient

!define MUI_PAGE_CUSTOMFUNCTION_LEAVE CheckChosenFolder
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_UNPAGE_COMPONENTS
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
  kuvo_setup::TakeLock "${MAINTENANCE_LOCK}"
  Pop $0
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
    ; A lock that cannot be examined counts as held.
    kuvo_setup::ProbeLock "${INSTANCE_LOCK}"
    Pop $0
    ${If} $0 == "absent"
      ${Break}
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

; Whether the folder $0 holds programs an elevated installer may run: "1" yes, else no (Wine,
; which keeps no file rights, counts as yes and says so).
Function FolderTrusted
  kuvo_setup::FolderTrusted "$0"
  Pop $1
  ${If} $1 == "wine"
    DetailPrint "Wine 不保存文件夹权限，未检查 $0。"
    StrCpy $1 1
  ${EndIf}
FunctionEnd

Function .onInit
  SetRegView 64
  SetShellVarContext all
  StrCpy $Upgrading 0
  Call CheckSystem
  Call TakeMaintenanceLock
  ReadRegStr $OldLocation HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${IfNot} ${FileExists} "$OldLocation\${UNINSTALLER}"
    StrCpy $OldLocation ""
  ${EndIf}
FunctionEnd

; Whatever is already in a folder that is not kuvo's own installation may have been put there by
; another account (a DLL the program would load), so only an empty or new folder is used. $1: 1
; when $INSTDIR can be used.
Function ChosenFolderUsable
  StrCpy $1 1
  ${If} $INSTDIR == $OldLocation
    Return
  ${EndIf}
  FindFirst $2 $3 "$INSTDIR\*"
  ${DoWhile} $3 != ""
    ${If} $3 != "."
    ${AndIf} $3 != ".."
      StrCpy $1 0
      ${Break}
    ${EndIf}
    FindNext $2 $3
  ${Loop}
  FindClose $2
FunctionEnd

Function CheckChosenFolder
  Call ChosenFolderUsable
  ${If} $1 = 0
    MessageBox MB_OK|MB_ICONEXCLAMATION "所选文件夹不是空的。请选择一个新的或空的文件夹来安装 kuvo。"
    Abort
  ${EndIf}
FunctionEnd

; A failed install or upgrade leaves only the complete earlier version: the half-written staging
; folder goes.
Function .onInstFailed
  kuvo_setup::RemoveTree "$INSTDIR\${STAGING}"
  Pop $0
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

  ; The installation already there must be one no other account could have changed: its
  ; uninstaller runs elevated, and the new files are staged and swapped in inside it.
  ${If} $OldLocation != ""
    StrCpy $0 $OldLocation
    Call FolderTrusted
    ${If} $1 != 1
      Push "已安装的 kuvo 所在文件夹（$OldLocation）可被其他账户修改，其中的程序已不可信，安装已停止。请删除该文件夹后重新安装。"
      Call Refuse
    ${EndIf}
  ${EndIf}
  ; The directory page checks this too, but /D= skips the page.
  Call ChosenFolderUsable
  ${If} $1 = 0
    Push "所选文件夹（$INSTDIR）不是空的。请选择一个新的或空的文件夹来安装 kuvo。"
    Call Refuse
  ${EndIf}
  kuvo_setup::ProtectFolder "$INSTDIR"
  Pop $0
  ${If} $0 <> 0
    Push "无法设置安装文件夹的权限（系统错误 $0），安装已停止。"
    Call Refuse
  ${EndIf}

  ; The whole new version first, beside the earlier one, which keeps working meanwhile.
  kuvo_setup::RemoveTree "$INSTDIR\${STAGING}"
  Pop $0
  kuvo_setup::RemoveTree "$INSTDIR\${PREVIOUS}"
  Pop $0
  !include "${KUVO_FILES}"
  WriteUninstaller "$INSTDIR\${STAGING}\${UNINSTALLER}"

  ; Then in place by renames, which succeed even on the files of a client that has just
  ; started and shows the maintenance notice. If one fails, all are undone.
  DetailPrint "正在替换程序文件……"
  ; Out of the staging folder: the working folder could not be removed.
  SetOutPath "$INSTDIR"
  kuvo_setup::Commit "$INSTDIR" "$INSTDIR\${STAGING}" "$INSTDIR\${PREVIOUS}"
  Pop $0
  ${If} $0 <> 0
    Pop $1
    kuvo_setup::RemoveTree "$INSTDIR\${STAGING}"
    Pop $2
    Push "无法替换 $1（系统错误 $0），已安装的版本保持不变。请关闭正在使用 kuvo 文件的程序后重试。"
    Call Refuse
  ${EndIf}

  ; Installed somewhere else before: that copy goes now that this one is complete.
  ${If} $OldLocation != ""
  ${AndIf} $OldLocation != $INSTDIR
    DetailPrint "正在移除旧位置的 kuvo……"
    ClearErrors
    ExecWait '"$OldLocation\${UNINSTALLER}" /S /upgrade _?=$OldLocation' $1
    ${If} ${Errors}
    ${OrIf} $1 <> 0
      DetailPrint "旧位置的 kuvo 未能完全移除（$1）：$OldLocation"
    ${Else}
      Delete "$OldLocation\${UNINSTALLER}"
      RMDir "$OldLocation"
    ${EndIf}
  ${EndIf}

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
  ; In KiB, of what is installed now.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; Removes what the installer put there and nothing else: a folder is removed only once empty.
Section "un.kuvo" UninstallSection
  SectionIn RO
  Call un.CloseRunningClient
  !include "${KUVO_REMOVE_FILES}"
  Delete "$INSTDIR\${INSTALLED_FILES}"
  kuvo_setup::RemoveTree "$INSTDIR\${STAGING}"
  Pop $0
  kuvo_setup::RemoveTree "$INSTDIR\${PREVIOUS}"
  Pop $0
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  Delete "${START_MENU_FOLDER}\kuvo.lnk"
  Delete "${START_MENU_FOLDER}\${UNINSTALL_SHORTCUT}"
  RMDir "${START_MENU_FOLDER}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

; Each account's own data (%LOCALAPPDATA%\kuvo-zeph: the saved login and the core's runtime
; folder) belongs to that account. Only the uninstalling account's goes, and only when asked;
; the removal never follows a link that account's own programs could have put there.
Section /o "un.同时删除我的 kuvo 数据（保存的登录信息等）" UserDataSection
  SetShellVarContext current
  DetailPrint "正在删除 $LOCALAPPDATA\${USER_DATA}……"
  kuvo_setup::RemoveTree "$LOCALAPPDATA\${USER_DATA}"
  Pop $0
  ${If} $0 <> 0
    DetailPrint "部分数据未能删除（系统错误 $0）。"
  ${EndIf}
  SetShellVarContext all
SectionEnd

; After the sections: it names one.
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
  ClearErrors
  ${GetOptions} $0 "/REMOVEUSERDATA" $1
  ${IfNot} ${Errors}
  ${AndIf} $Upgrading != 1
    SectionSetFlags ${UserDataSection} ${SF_SELECTED}
  ${EndIf}
  Call un.CheckSystem
  Call un.TakeMaintenanceLock
FunctionEnd

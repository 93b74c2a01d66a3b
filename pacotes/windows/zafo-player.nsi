; Instalador do Zafo Player para Windows (NSIS, feito no Linux pelo makensis).
; Por usuário, sem administrador: o programa fica em LocalAppData\Programs.
; /S instala em silêncio (é assim que a atualização do programa o chama) e,
; no fim, abre a versão nova; /SEMABRIR não abre (para os testes).
; O executável novo é escrito com outro nome e só então toma o lugar do que
; estava lá (MoveFileEx), que fica guardado como zafo-player.anterior.exe
; (o vigia volta para ele se a versão nova não funcionar). Se a instalação
; falha, o programa que já estava lá é aberto de novo: a loja não fica sem rádio.
;
; makensis -DVERSAO=0.1.0 -DEXECUTAVEL=zafo-player.exe -DSAIDA=instalador.exe zafo-player.nsi
Unicode true
; O programa é de 64 bits, e o instalador também (roda no wine64 sem o wine32).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define NOME "Zafo Player"
!define CHAVE_RUN "Software\Microsoft\Windows\CurrentVersion\Run"
!define CHAVE_APROVACAO "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
!define CHAVE_DESINSTALAR "Software\Microsoft\Windows\CurrentVersion\Uninstall\br.com.zafo.player"

Name "${NOME}"
OutFile "${SAIDA}"
InstallDir "$LOCALAPPDATA\Programs\${NOME}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

Page instfiles
UninstPage instfiles

; O programa em execução (a atualização sai logo depois de abrir o
; instalador) prende o executável: espera ele soltar, por até 30 s.
Function EsperarProgramaSair
  StrCpy $1 0
  ${Do}
    ${IfNot} ${FileExists} "$INSTDIR\zafo-player.exe"
      Return
    ${EndIf}
    ClearErrors
    FileOpen $0 "$INSTDIR\zafo-player.exe" a
    ${IfNot} ${Errors}
      FileClose $0
      Return
    ${EndIf}
    Sleep 250
    IntOp $1 $1 + 1
  ${LoopUntil} $1 >= 120
FunctionEnd

; Abre de novo o programa que já estava instalado e sai com erro.
Function VoltarAoAnterior
  ${If} ${FileExists} "$INSTDIR\zafo-player.exe"
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/SEMABRIR" $R1
    ${If} ${Errors}
      Exec '"$INSTDIR\zafo-player.exe"'
    ${EndIf}
  ${EndIf}
  SetErrorLevel 2
  Quit
FunctionEnd

Section "Zafo Player"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  Call EsperarProgramaSair
  SetOverwrite on
  Delete "$INSTDIR\zafo-player.exe.novo"
  ClearErrors
  File "/oname=zafo-player.exe.novo" "${EXECUTAVEL}"
  ${If} ${Errors}
    Delete "$INSTDIR\zafo-player.exe.novo"
    Call VoltarAoAnterior
  ${EndIf}
  ${If} ${FileExists} "$INSTDIR\zafo-player.exe"
    ClearErrors
    CopyFiles /SILENT "$INSTDIR\zafo-player.exe" "$INSTDIR\zafo-player.anterior.exe"
    ${If} ${Errors}
      Delete "$INSTDIR\zafo-player.exe.novo"
      Call VoltarAoAnterior
    ${EndIf}
  ${EndIf}
  ; MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH: o nome nunca fica sem arquivo.
  System::Call 'kernel32::MoveFileExW(w "$INSTDIR\zafo-player.exe.novo", w "$INSTDIR\zafo-player.exe", i 9) i .r0'
  ${If} $0 == 0
    Delete "$INSTDIR\zafo-player.exe.novo"
    Call VoltarAoAnterior
  ${EndIf}
  WriteUninstaller "$INSTDIR\desinstalar.exe"

  WriteRegStr HKCU "${CHAVE_RUN}" "${NOME}" '"$INSTDIR\zafo-player.exe" --autostart'
  CreateShortCut "$SMPROGRAMS\${NOME}.lnk" "$INSTDIR\zafo-player.exe"

  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "DisplayName" "${NOME}"
  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "DisplayVersion" "${VERSAO}"
  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "Publisher" "Zafo"
  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "DisplayIcon" "$INSTDIR\zafo-player.exe"
  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "UninstallString" '"$INSTDIR\desinstalar.exe"'
  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "QuietUninstallString" '"$INSTDIR\desinstalar.exe" /S'
  WriteRegDWORD HKCU "${CHAVE_DESINSTALAR}" "NoModify" 1
  WriteRegDWORD HKCU "${CHAVE_DESINSTALAR}" "NoRepair" 1

  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/SEMABRIR" $R1
  ${If} ${Errors}
    Exec '"$INSTDIR\zafo-player.exe"'
  ${EndIf}
SectionEnd

; Os dados da loja (LocalAppData\br.com.zafo.player: cofre, preferências,
; fila) ficam: desinstalar não apaga a rádio baixada nem a ativação.
Section "Uninstall"
  SetShellVarContext current
  DeleteRegValue HKCU "${CHAVE_RUN}" "${NOME}"
  DeleteRegValue HKCU "${CHAVE_APROVACAO}" "${NOME}"
  DeleteRegKey HKCU "${CHAVE_DESINSTALAR}"
  Delete "$SMPROGRAMS\${NOME}.lnk"
  Delete "$INSTDIR\zafo-player.exe"
  Delete "$INSTDIR\zafo-player.anterior.exe"
  Delete "$INSTDIR\zafo-player.exe.novo"
  Delete "$INSTDIR\zafo-player-instalador.exe"
  Delete "$INSTDIR\desinstalar.exe"
  RMDir "$INSTDIR"
SectionEnd

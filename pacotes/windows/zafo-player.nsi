; Instalador do Zafo Player para Windows (NSIS, feito no Linux pelo makensis).
; Por usuário, sem administrador: o programa fica em LocalAppData\Programs.
; /S instala em silêncio (é assim que a atualização do programa o chama) e,
; no fim, abre a versão nova (/SEMJANELA: sem janela); /SEMABRIR não abre (para os testes).
; O executável novo é escrito com outro nome e só então toma o lugar do que
; estava lá (MoveFileEx), que fica guardado como zafo-player.anterior.exe
; (o vigia volta para ele se a versão nova não funcionar). Se a instalação
; falha, o programa que já estava lá é aberto de novo: a loja não fica sem rádio.
; O instalador e o desinstalador pedem antes ao programa em execução que
; termine (zafo-player.exe --encerrar) e esperam.
;
; makensis -DVERSAO=0.1.0 -DEXECUTAVEL=zafo-player.exe -DICONE=zafo-player.ico \
;   -DSAIDA=instalador.exe zafo-player.nsi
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
Icon "${ICONE}"
UninstallIcon "${ICONE}"

Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

LoadLanguageFile "${NSISDIR}\Contrib\Language files\PortugueseBR.nlf"

; A versão do instalador, a mesma do programa (VERSAO é x.y.z).
VIProductVersion "${VERSAO}.0"
VIFileVersion "${VERSAO}.0"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "ProductName" "${NOME}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "CompanyName" "Zafo"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "FileDescription" "Instalador do ${NOME}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "FileVersion" "${VERSAO}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "ProductVersion" "${VERSAO}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "LegalCopyright" "Zafo"

!define PASTA_DADOS "$LOCALAPPDATA\br.com.zafo.player"
!define TEXTO_DADOS_FICAM "Os dados da loja (a rádio baixada, a ativação e as preferências) ficam em ${PASTA_DADOS}. Apague essa pasta só se o player não for mais usado neste computador."
UninstallText "O ${NOME} será removido deste computador. ${TEXTO_DADOS_FICAM}"

; Os processos que rodam um executável desta pasta (menos este instalador,
; que a atualização pode ter posto aqui). Com $R8 = 1, termina cada um.
; Devolve em $R9 quantos achou.
!macro FUNCAO_PROCESSOS_DA_PASTA UN
Function ${UN}ProcessosDaPasta
  StrCpy $R9 0
  System::Call 'kernel32::GetCurrentProcessId() i .r5'
  StrLen $R7 "$INSTDIR\"
  ; Até 4096 processos.
  System::Alloc 16384
  Pop $1
  System::Call 'kernel32::K32EnumProcesses(p r1, i 16384, *i .r2) i .r0'
  ${If} $0 != 0
    IntOp $2 $2 / 4
    StrCpy $3 0
    ${DoWhile} $3 < $2
      IntOp $4 $3 * 4
      IntPtrOp $4 $1 + $4
      System::Call '*$4(i .r6)'
      ${If} $6 != $5
      ${AndIf} $6 != 0
        ; PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE
        System::Call 'kernel32::OpenProcess(i 0x101001, i 0, i r6) p .r7'
        ${If} $7 != 0
          StrCpy $8 ${NSIS_MAX_STRLEN}
          System::Call 'kernel32::QueryFullProcessImageNameW(p r7, i 0, w .r9, *i r8) i .r0'
          StrCpy $R6 $9 $R7
          ${If} $0 != 0
          ${AndIf} $R6 == "$INSTDIR\"
            IntOp $R9 $R9 + 1
            ${If} $R8 == 1
              System::Call 'kernel32::TerminateProcess(p r7, i 1)'
              System::Call 'kernel32::WaitForSingleObject(p r7, i 5000)'
            ${EndIf}
          ${EndIf}
          System::Call 'kernel32::CloseHandle(p r7)'
        ${EndIf}
      ${EndIf}
      IntOp $3 $3 + 1
    ${Loop}
  ${EndIf}
  System::Free $1
FunctionEnd
!macroend
!insertmacro FUNCAO_PROCESSOS_DA_PASTA ""
!insertmacro FUNCAO_PROCESSOS_DA_PASTA "un."

; Pede ao programa em execução que termine normalmente, pelo canal da
; instância única, e espera (o próprio --encerrar espera até 30 s). Uma
; versão instalada sem o recurso de versão no executável é anterior ao
; --encerrar (com ele, abriria outro player): dela, e quando o pedido não
; basta, os processos desta pasta têm até 20 s para sair sozinhos (a
; atualização sai logo depois de abrir o instalador) e então são terminados.
!macro FUNCAO_ENCERRAR_PROGRAMA UN
Function ${UN}EncerrarPrograma
  ${IfNot} ${FileExists} "$INSTDIR\zafo-player.exe"
    Return
  ${EndIf}
  ClearErrors
  GetDLLVersion "$INSTDIR\zafo-player.exe" $R0 $R1
  ${IfNot} ${Errors}
    ExecWait '"$INSTDIR\zafo-player.exe" --encerrar' $R2
    ${If} $R2 == 0
      Return
    ${EndIf}
  ${EndIf}
  StrCpy $R8 0
  StrCpy $R3 0
  ${Do}
    Call ${UN}ProcessosDaPasta
    ${If} $R9 == 0
      Return
    ${EndIf}
    Sleep 250
    IntOp $R3 $R3 + 1
  ${LoopUntil} $R3 >= 80
  ; O vigia volta a abrir o player que termina antes dele: repete até não
  ; sobrar nenhum.
  StrCpy $R8 1
  StrCpy $R3 0
  ${Do}
    Call ${UN}ProcessosDaPasta
    ${If} $R9 == 0
      ${ExitDo}
    ${EndIf}
    IntOp $R3 $R3 + 1
  ${LoopUntil} $R3 >= 20
FunctionEnd
!macroend
!insertmacro FUNCAO_ENCERRAR_PROGRAMA ""
!insertmacro FUNCAO_ENCERRAR_PROGRAMA "un."

; O programa que acabou de sair (a atualização sai logo depois de abrir o
; instalador; o --encerrar volta quando o programa solta a trava, um pouco
; antes de o processo sumir) ainda prende o executável: espera ele soltar,
; por até 30 s.
!macro FUNCAO_ESPERAR_PROGRAMA_SAIR UN
Function ${UN}EsperarProgramaSair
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
!macroend
!insertmacro FUNCAO_ESPERAR_PROGRAMA_SAIR ""
!insertmacro FUNCAO_ESPERAR_PROGRAMA_SAIR "un."

; Abre o programa instalado, salvo com /SEMABRIR (os testes); com /SEMJANELA
; (a atualização de um player que roda sem janela), no mesmo modo.
Function AbrirPrograma
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/SEMABRIR" $R1
  ${IfNot} ${Errors}
    Return
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/SEMJANELA" $R1
  ${If} ${Errors}
    Exec '"$INSTDIR\zafo-player.exe"'
  ${Else}
    Exec '"$INSTDIR\zafo-player.exe" --sem-janela'
  ${EndIf}
FunctionEnd

; Abre de novo o programa que já estava instalado e sai com erro.
Function VoltarAoAnterior
  ${If} ${FileExists} "$INSTDIR\zafo-player.exe"
    Call AbrirPrograma
  ${EndIf}
  SetErrorLevel 2
  Quit
FunctionEnd

Section "Zafo Player"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  Call EncerrarPrograma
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
  CreateShortCut "$SMPROGRAMS\${NOME}.lnk" "$INSTDIR\zafo-player.exe" "" "$INSTDIR\zafo-player.exe" 0

  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "DisplayName" "${NOME}"
  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "DisplayVersion" "${VERSAO}"
  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "Publisher" "Zafo"
  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "DisplayIcon" "$INSTDIR\zafo-player.exe"
  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "UninstallString" '"$INSTDIR\desinstalar.exe"'
  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "QuietUninstallString" '"$INSTDIR\desinstalar.exe" /S'
  WriteRegDWORD HKCU "${CHAVE_DESINSTALAR}" "NoModify" 1
  WriteRegDWORD HKCU "${CHAVE_DESINSTALAR}" "NoRepair" 1

  Call AbrirPrograma
SectionEnd

; Os dados da loja (LocalAppData\br.com.zafo.player: cofre, preferências,
; fila) ficam: desinstalar não apaga a rádio baixada nem a ativação, e diz isso.
Section "Uninstall"
  SetShellVarContext current
  Call un.EncerrarPrograma
  Call un.EsperarProgramaSair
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
  MessageBox MB_OK|MB_ICONINFORMATION "O ${NOME} foi removido. ${TEXTO_DADOS_FICAM}" /SD IDOK
SectionEnd

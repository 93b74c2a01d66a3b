#pragma once

// O navegador da concha do Windows visto de fora: achá-lo, lançá-lo num job
// que o player segura e achar as janelas de página dos processos do job.
#include "base/resultado.hpp"
#include "plataforma/windows/windows_incluir.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zafo::plataforma::windows {

// O Edge; no player de teste, o navegador substituto se houver.
std::optional<std::wstring> achar_navegador();

// O job do navegador: ele e tudo o que abrir acabam quando o último handle
// fecha, isto é, quando o player acaba, de qualquer jeito que acabe.
HANDLE novo_job_do_navegador();
std::set<DWORD> processos_do_job(HANDLE job);

// As janelas de nível superior visíveis, sem dono e com título dos
// processos dados: as janelas de página do navegador.
std::vector<HWND> janelas_de_pagina(const std::set<DWORD>& processos);

// Um navegador que ficou de uma execução anterior no perfil acaba.
void encerrar_navegador_que_sobrou(const std::wstring& perfil);

// Abre `url` em modo de aplicativo no `perfil`, com o processo no `job`.
Resultado<void, std::string> lancar_navegador(const std::wstring& navegador,
                                              const std::wstring& perfil, const std::wstring& url,
                                              HANDLE job);

} // namespace zafo::plataforma::windows

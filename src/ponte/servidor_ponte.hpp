#pragma once

// A ponte entre a página e o núcleo: HTTP só em 127.0.0.1, porta efêmera.
//   GET  /, /js/..., ...  os arquivos embutidos da página
//   POST /ipc/{comando}   argumentos em JSON; 200 com o resultado (JSON ou
//                         bytes), 422 com a recusa do comando em JSON;
//                         outros códigos são recusas da própria ponte
//   GET  /eventos         fluxo text/event-stream dos eventos do núcleo
//   GET  /eventos/tocar   o mesmo, pedindo a vez de tocar (o evento `vez`
//   GET  /eventos/reserva diz {"tocar": bool, "ouvinte": n} agora e a cada mudança)
//   POST /vez/ceder       {"ouvinte": n}: quem toca passa a vez a uma página
//                         que espera para tocar → {"feito": bool}
//   POST /vez/desfazer    {"ouvinte": n}: quem cedeu a tem de volta, se a
//                         outra ainda não a largou → {"feito": bool}
//   POST /sessao          {"codigo"} de uso único → {"token"}, sem token
//   POST /sessao/codigo   → {"codigo"}: um código novo, para outra página
// Toda chamada a /ipc, /eventos e /sessao/codigo leva
// "Authorization: Bearer {token}".
#include "base/resultado.hpp"
#include "plataforma/concha/concha.hpp"
#include "ponte/catalogo.hpp"
#include "ponte/eventos.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace zafo::ponte {

inline constexpr int STATUS_RECUSA_COMANDO = 422;
// O comando lançou em vez de responder: a ponte responde isto e segue.
inline constexpr int STATUS_FALHA_INTERNA = 500;
inline constexpr std::size_t LIMITE_CORPO = 4 * 1024 * 1024;
// Um comando da thread principal que não começou no prazo (a janela parada):
// a ponte desiste dele e responde isto, com um texto.
inline constexpr int STATUS_PRINCIPAL_OCUPADA = 503;
inline constexpr std::chrono::milliseconds PRAZO_PRINCIPAL{5000};

// Roda uma tarefa na thread principal (a ponte espera o fim dela).
using NaPrincipal = std::function<void(std::function<void()>)>;

class ServidorPonte {
public:
    // Tenta `porta_preferida` (a da execução anterior: a origem da página, e
    // com ela o armazenamento local do navegador, continua a mesma); se não
    // der, qualquer porta livre.
    static Resultado<std::unique_ptr<ServidorPonte>, std::string>
    iniciar(const Catalogo& catalogo, Eventos& eventos, NaPrincipal na_principal,
            const std::string& backend_url, int porta_preferida = 0,
            std::chrono::milliseconds prazo_principal = PRAZO_PRINCIPAL);
    ~ServidorPonte();

    int porta() const;
    // O endereço da página com um código novo de uso único no fragmento (que
    // o navegador não envia): a página o troca pelo token. Vazio se o gerador
    // seguro falhar.
    std::string url_pagina(PapelPagina papel);
    const std::string& token() const;

    void parar();

private:
    struct Impl;
    explicit ServidorPonte(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace zafo::ponte

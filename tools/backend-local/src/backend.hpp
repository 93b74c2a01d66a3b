/*
 * Holds the run settings with their defaults and the Backend aggregate that owns every component.
 * A Backend can be created only through abrir, and its members are public for the APIs and the
 * command line.
 */
#pragma once

#include "atualizacoes.hpp"
#include "banco.hpp"
#include "contas.hpp"
#include "dispositivos.hpp"
#include "falhas.hpp"
#include "midia.hpp"
#include "publicacoes.hpp"
#include "relatorios.hpp"
#include "relogio.hpp"
#include "sessoes.hpp"
#include "tentativas.hpp"

#include <filesystem>
#include <memory>
#include <string>

#ifndef ZAFO_CHAVE_PUBLICA_PADRAO
// Can be overridden by defining the macro at build time. The --chave-publica option overrides it
// at run time.
#define ZAFO_CHAVE_PUBLICA_PADRAO "sb_publishable_zafo-player-local-0000000000000"
#endif

namespace zafo::backend {

struct Configuracao {
    std::filesystem::path pasta_dados;
    std::string chave_publica = ZAFO_CHAVE_PUBLICA_PADRAO;
    // Base dos endereços entregues (downloads, pacotes); vazia = a do cabeçalho Host.
    std::string url_publica;
    // These values are in seconds. The command line accepts 1 to 604800 for the URL validity.
    std::int64_t validade_url_s = 3600;
    std::int64_t validade_sessao_s = 3600;
    int limite_tentativas = 5;
    std::int64_t janela_tentativas_s = 60;
};

// Todo o estado do backend local; cada parte tem sua própria trava.
class Backend {
public:
    static Resultado<std::unique_ptr<Backend>> abrir(const Configuracao& configuracao);

    Configuracao configuracao;
    // The declaration order matters: relogio and banco must stay above the components whose
    // constructors receive references to them.
    Relogio relogio;
    std::unique_ptr<Banco> banco;
    Contas contas;
    Dispositivos dispositivos;
    Publicacoes publicacoes;
    Relatorios relatorios;
    Atualizacoes atualizacoes;
    Sessoes sessoes;
    AssinadorMidia assinador;
    LimiteTentativas tentativas;
    Falhas falhas;
    RegistroRequisicoes requisicoes;

private:
    Backend(const Configuracao& c, std::unique_ptr<Banco> b, std::string segredo_sessao,
            std::string segredo_midia);
};

} // namespace zafo::backend

#pragma once

// O registro compartilhado do núcleo: criado uma vez no início e nunca trocado.
#include "api/cliente_http.hpp"
#include "base/protegido.hpp"
#include "base/um_de_cada_vez.hpp"
#include "cofre/cofre.hpp"
#include "estado/preferencias.hpp"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zafo {

struct EstadoApp {
    // A pasta de dados do programa (preferências, fila, retomada).
    const std::filesystem::path pasta_dados;
    const std::filesystem::path pasta_cofre;
    const Cifra cifra;
    // As gravações em curso no cofre, por nome; não guarda dados.
    mutable cofre::TravasPorNome travas_cofre;
    const std::filesystem::path caminho_preferencias;
    Protegido<std::optional<std::string>> tocando_agora;
    const std::string versao_app;
    const std::filesystem::path caminho_fila;
    // Segura enquanto o arquivo da fila de reproduções muda; não guarda dados.
    std::mutex trava_fila;
    const std::unique_ptr<api::ClienteHttp> cliente;
    std::atomic<bool> sincronizando{false};
    Protegido<Preferencias> preferencias;
    // Os sinais para o painel disparados pelas trocas do que toca: um por vez,
    // e as trocas durante um sinal viram um só sinal depois dele.
    UmDeCadaVez sinais_painel;

    EstadoApp(std::filesystem::path pasta_dados_, std::filesystem::path pasta_cofre_, Cifra cifra_,
              std::filesystem::path caminho_preferencias_, std::string versao_app_,
              std::filesystem::path caminho_fila_, std::unique_ptr<api::ClienteHttp> cliente_,
              Preferencias preferencias_)
        : pasta_dados(std::move(pasta_dados_)), pasta_cofre(std::move(pasta_cofre_)),
          cifra(std::move(cifra_)), caminho_preferencias(std::move(caminho_preferencias_)),
          versao_app(std::move(versao_app_)), caminho_fila(std::move(caminho_fila_)),
          cliente(std::move(cliente_)), preferencias(preferencias_) {}

    EstadoApp(const EstadoApp&) = delete;
    EstadoApp& operator=(const EstadoApp&) = delete;

    // As operações do cofre sobre a pasta e a cifra deste aparelho.
    cofre::Cofre cofre() const { return {pasta_cofre, cifra, travas_cofre}; }
};

} // namespace zafo

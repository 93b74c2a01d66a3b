/*
 * Registers the app-level commands in the ponte catalog: importing a folder, app info, page
 * reports, reading and writing preferences, the tray labels, and handing playback to a successor
 * page. Handlers capture EstadoApp and Concha by reference, so both must outlive the catalog.
 * gravar_preferencias writes the preferences file first, then adjusts autostart, then updates the
 * in-memory copy. Optional callbacks from AvisosApp are moved into the handlers that fire them.
 */
#include "app/comandos_app.hpp"

#include "base/log.hpp"
#include "plataforma/inicio_automatico.hpp"
#include "sincronizacao/importacao.hpp"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

namespace zafo {

using ponte::Resposta;

ponte::Conferir conferir_preferencias() {
    // The checker returns nothing when preferencias_de_json accepts the value, and otherwise
    // returns its error text.
    return [](const Json& v) -> std::optional<std::string> {
        auto p = preferencias_de_json(v);
        if (!p) {
            return p.erro();
        }
        return std::nullopt;
    };
}

namespace {

// Um inteiro não negativo de uma variável de ambiente; nada se falta ou não vale.
std::optional<int> inteiro_do_ambiente(const char* variavel) {
    const char* texto = std::getenv(variavel);
    if (texto == nullptr) {
        return std::nullopt;
    }
    int valor = 0;
    std::string_view v(texto);
    auto [fim, erro] = std::from_chars(v.data(), v.data() + v.size(), valor);
    // Rejects text with anything after the digits (for example "12abc"), an empty value, a
    // negative value, and values that overflow int.
    if (erro != std::errc{} || fim != v.data() + v.size() || valor < 0) {
        return std::nullopt;
    }
    return valor;
}

Preferencias preferencias_do_argumento(const Json& v) {
    return preferencias_de_json(v).valor();
}

// O relato da página vai ao registro em uma linha curta: nada de corpo grande
// vindo de fora cresce o arquivo.
constexpr std::size_t LIMITE_RELATO = 400;

} // namespace

int intervalo_relato_pagina() {
    return inteiro_do_ambiente(VARIAVEL_RELATO_PAGINA).value_or(0);
}

Resultado<void, std::string> gravar_preferencias(EstadoApp& estado, const Preferencias& p) {
    auto log = log::alvo(log::ALVO_LIB);
    // When the file write fails, nothing else changes and the user gets a fixed message.
    if (auto r = gravar_arquivo_preferencias(estado.caminho_preferencias, p); !r) {
        log->warn("não consegui gravar as preferências: {}", r.erro());
        return falha(std::string("Não consegui guardar as preferências."));
    }
    auto inicio =
        plataforma::ajustar_inicio_automatico(p.comecar_ao_ligar, plataforma::executavel_atual());
    // A failure to set up autostart is only logged: the preferences still take effect and the call
    // still succeeds.
    if (!inicio) {
        log->warn("não consegui ajustar o início automático: {}", inicio.erro());
    }
    estado.preferencias.gravar(p);
    return {};
}

void registrar_comandos_app(ponte::Catalogo& catalogo, EstadoApp& estado, Concha& concha,
                            AvisosApp avisos) {
    // Duas importações ao mesmo tempo se excluem: a que terminasse por último
    // regravaria o índice sem as faixas da outra.
    auto trava_importacao = std::make_shared<std::mutex>();
    catalogo.registrar(
        "importar_pasta", [&estado, trava_importacao,
                           apos_importar = std::move(avisos.apos_importar)](const Json& args) {
            auto texto = args["caminho"].get<std::string>();
            // The path is built from a u8string, so the bytes are read as UTF-8 and folder names
            // outside ASCII keep their meaning.
            std::filesystem::path caminho(std::u8string(texto.begin(), texto.end()));
            std::lock_guard guarda(*trava_importacao);
            auto r = sincronizacao::importar_pasta(estado.cofre(), caminho);
            // apos_importar only runs when the import added at least one new track.
            if (r && r.valor()["novas"].get<std::uint64_t>() > 0 && apos_importar) {
                apos_importar();
            }
            return r ? Resposta::ok(std::move(r.valor())) : Resposta::recusa(r.erro());
        });

    catalogo.registrar(
        "info_app", [&estado, relato_s = intervalo_relato_pagina(),
                     renovacao = inteiro_do_ambiente(VARIAVEL_TROCAS_POR_RENOVACAO)](const Json&) {
            Json info;
            info["versao"] = estado.versao_app;
            info["pasta_cofre"] = estado.pasta_cofre.string();
            info["relato_pagina_s"] = relato_s;
            // The key is left out when the variable is missing or invalid.
            if (renovacao) {
                info["trocas_por_renovacao"] = *renovacao;
            }
            return Resposta::ok(std::move(info));
        });

    catalogo.registrar("relatar_pagina", [](const Json& args) {
        auto relato = args["relato"].get<std::string>();
        // The limit counts bytes, not characters.
        if (relato.size() > LIMITE_RELATO) {
            relato.resize(LIMITE_RELATO);
        }
        log::alvo(log::ALVO_LIB)->info("página: {}", relato);
        return Resposta::ok(nullptr);
    });

    catalogo.registrar("ler_preferencias", [&estado](const Json&) {
        return Resposta::ok(preferencias_para_json(estado.preferencias.ler()));
    });

    catalogo.registrar("gravar_preferencias", [&estado](const Json& args) {
        auto r = gravar_preferencias(estado, preferencias_do_argumento(args["preferencias"]));
        return r ? Resposta::ok(nullptr) : Resposta::recusa(r.erro());
    });

    catalogo.registrar("atualizar_bandeja", [&concha](const Json& args) {
        // The label names what the button will do next: while playback is paused it reads "Tocar".
        auto texto = concha.definir_texto_pausar(args["pausado"].get<bool>() ? "Tocar" : "Pausar");
        if (!texto) {
            return Resposta::recusa(texto.erro());
        }
        // The skip state is only changed when setting the text succeeded.
        auto pular = concha.definir_pular_habilitado(args["podePular"].get<bool>());
        return pular ? Resposta::ok(nullptr) : Resposta::recusa(pular.erro());
    });

    catalogo.registrar("abrir_sucessora", [&concha](const Json&) {
        log::alvo(log::ALVO_LIB)->info("renovando a página que toca: abrindo a sucessora");
        concha.abrir_sucessora();
        return Resposta::ok(nullptr);
    });

    catalogo.registrar("assumir_sucessora",
                       [&concha, assumiu = std::move(avisos.sucessora_assumiu)](const Json&) {
                           log::alvo(log::ALVO_LIB)->info("a página sucessora assumiu");
                           concha.assumir_sucessora();
                           if (assumiu) {
                               assumiu();
                           }
                           return Resposta::ok(nullptr);
                       });
}

} // namespace zafo

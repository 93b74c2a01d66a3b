/*
 * Keeps the page's key/value pairs in one JSON file inside the data folder. Arquivo loads the file
 * lazily on the first ler or guardar, under trava_, and caches the result in chaves_. guardar
 * merges the Mudancas into a copy of that cache, writes the whole map, and only then replaces the
 * cache. Incoming changes (mudancas_de_json) and the stored file (chaves_de_texto) are checked
 * with the same nome_valido rule and the MAIOR_VALOR and MAIS_CHAVES limits.
 */
#include "estado/chaves_pagina.hpp"

#include "base/log.hpp"
#include "plataforma/arquivos.hpp"

#include <algorithm>

namespace zafo::chaves_pagina {
namespace {

constexpr std::string_view PREFIXO = "zafo.";

// Uppercase letters, underscores and any non-ASCII byte are rejected, so "zafo.Volume" fails.
bool caractere_do_nome(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// O arquivo como gravado: um objeto de textos com nomes válidos e de tamanho
// aceito; qualquer outra coisa é ilegível.
std::optional<Chaves> chaves_de_texto(std::string_view texto) {
    Json j = analisar_json_ou_descartado<Json>(texto);
    // The member count is checked before the loop, so a file with 17 members fails even when each
    // member is valid.
    if (j.is_discarded() || !j.is_object() || j.size() > MAIS_CHAVES) {
        return std::nullopt;
    }
    Chaves chaves;
    for (const auto& [nome, valor] : j.items()) {
        // One bad member makes the whole file unreadable; that key is not simply dropped.
        if (!nome_valido(nome) || !valor.is_string() ||
            valor.get_ref<const std::string&>().size() > MAIOR_VALOR) {
            return std::nullopt;
        }
        chaves.emplace(nome, valor.get<std::string>());
    }
    return chaves;
}

} // namespace

bool nome_valido(std::string_view nome) {
    // The name must be longer than the prefix, so "zafo." alone fails and "zafo.a" (6 characters)
    // passes, up to MAIOR_NOME (64) characters.
    return nome.size() > PREFIXO.size() && nome.size() <= MAIOR_NOME && nome.starts_with(PREFIXO) &&
           std::all_of(nome.begin(), nome.end(), caractere_do_nome);
}

Resultado<Mudancas, std::string> mudancas_de_json(const Json& v) {
    if (!v.is_object() || v.empty()) {
        return falha(std::string("deveria ser um objeto com ao menos uma chave"));
    }
    if (v.size() > MAIS_CHAVES) {
        return falha("no máximo " + std::to_string(MAIS_CHAVES) + " chaves");
    }
    Mudancas mudancas;
    for (const auto& [nome, valor] : v.items()) {
        if (!nome_valido(nome)) {
            // The name is cut to MAIOR_NOME characters so an oversized key cannot bloat the error
            // text.
            return falha("nome de chave inválido: " + nome.substr(0, MAIOR_NOME));
        }
        // null means delete. It is kept as an empty optional so guardar can erase the key.
        if (valor.is_null()) {
            mudancas.emplace(nome, std::nullopt);
        } else if (!valor.is_string()) {
            return falha(nome + " deveria ser um texto ou null");
        } else if (valor.get_ref<const std::string&>().size() > MAIOR_VALOR) {
            return falha(nome + " passa de " + std::to_string(MAIOR_VALOR) + " bytes");
        } else {
            mudancas.emplace(nome, valor.get<std::string>());
        }
    }
    return mudancas;
}

Json chaves_para_json(const Chaves& chaves) {
    Json j = Json::object();
    for (const auto& [nome, valor] : chaves) {
        j[nome] = valor;
    }
    return j;
}

Arquivo::Arquivo(const std::filesystem::path& pasta_dados)
    : caminho_(pasta_dados / std::string(NOME_ARQUIVO)),
      ilegivel_(pasta_dados / std::string(NOME_ILEGIVEL)) {}

Resultado<void, std::string> Arquivo::carregar() {
    // Only a successful load sets carregado_, so a read error is retried on the next call and is
    // not cached.
    if (carregado_) {
        return {};
    }
    auto texto = plataforma::ler_arquivo(caminho_);
    if (!texto) {
        if (!texto.erro().nao_existe()) {
            return falha("não consegui ler " + caminho_.string() + ": " + texto.erro().texto);
        }
        // A missing file is not an error: ler reports no keys and guardar starts from an empty
        // map.
        chaves_.reset();
    } else if (auto chaves = chaves_de_texto(texto.valor())) {
        chaves_ = std::move(*chaves);
    } else {
        // Guardado de lado antes de qualquer gravação por cima: nada se perde.
        if (auto r = plataforma::substituir_arquivo(ilegivel_, texto.valor(), true); !r) {
            return falha("não consegui pôr de lado " + caminho_.string() +
                         ", ilegível: " + r.erro().texto);
        }
        log::alvo(log::ALVO_LIB)
            ->warn("{} ilegível: guardado em {}", caminho_.string(), ilegivel_.string());
        chaves_.reset();
    }
    carregado_ = true;
    return {};
}

Resultado<std::optional<Chaves>, std::string> Arquivo::ler() {
    std::lock_guard guarda(trava_);
    if (auto r = carregar(); !r) {
        return falha(r.erro());
    }
    return chaves_;
}

Resultado<void, std::string> Arquivo::guardar(const Mudancas& mudancas) {
    std::lock_guard guarda(trava_);
    if (auto r = carregar(); !r) {
        return falha(r.erro());
    }
    // The changes go into a copy, so a refused or failed write leaves chaves_ matching what is on
    // disk.
    Chaves novas = chaves_.value_or(Chaves{});
    for (const auto& [nome, valor] : mudancas) {
        if (valor) {
            novas.insert_or_assign(nome, *valor);
        } else {
            novas.erase(nome);
        }
    }
    // The limit applies to the merged result. With 15 keys stored, adding 2 new ones gives 17 and
    // refuses the whole change.
    if (novas.size() > MAIS_CHAVES) {
        return falha("no máximo " + std::to_string(MAIS_CHAVES) + " chaves guardadas");
    }
    auto texto = chaves_para_json(novas).dump();
    if (auto r = plataforma::substituir_arquivo(caminho_, texto, true); !r) {
        return falha("não consegui gravar " + caminho_.string() + ": " + r.erro().texto);
    }
    chaves_ = std::move(novas);
    return {};
}

} // namespace zafo::chaves_pagina

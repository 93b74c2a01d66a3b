#pragma once

#include "base/json.hpp"
#include "base/resultado.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace zafo {

enum class Tema { Automatico, Claro, Escuro };

struct Preferencias {
    bool comecar_ao_ligar = true;
    bool continuar_com_janela_fechada = true;
    Tema tema = Tema::Automatico;

    bool operator==(const Preferencias&) const = default;
};

inline constexpr std::string_view NOME_PREFERENCIAS = "preferencias.json";

std::string_view texto_tema(Tema tema);

// Lê um valor JSON já analisado: objeto (membros em qualquer ordem, os que
// faltam com o padrão, os desconhecidos ignorados) ou arranjo na ordem dos campos.
Resultado<Preferencias, std::string> preferencias_de_json(const Json& valor);

// Lê o texto de "preferencias.json"; membro repetido também é erro.
Resultado<Preferencias, std::string> preferencias_de_texto(std::string_view texto);

// A forma gravada: três membros na ordem fixa, dois espaços de recuo.
std::string preferencias_para_texto(const Preferencias& p);

Json preferencias_para_json(const Preferencias& p);

// Leitura de início: qualquer falha dá os padrões, em silêncio.
Preferencias ler_preferencias_ou_padrao(const std::filesystem::path& caminho);

// Grava pelo arquivo temporário (extensão "tmp") e uma troca de nome.
Resultado<void, std::string> gravar_arquivo_preferencias(const std::filesystem::path& caminho,
                                                         const Preferencias& p);

} // namespace zafo

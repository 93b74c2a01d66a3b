#pragma once

// Importação de uma pasta do computador para o cofre: cada arquivo de áudio
// vira uma entrada (nome = SHA-256 dos bytes) e um item do índice `indice`.
#include "base/json.hpp"
#include "base/resultado.hpp"
#include "cofre/cofre.hpp"
#include "plataforma/arquivos.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace zafo::sincronizacao {

inline constexpr std::size_t LIMITE_ARQUIVOS_IMPORTACAO = 5000;
inline constexpr std::uint64_t LIMITE_BYTES_IMPORTACAO = 83886080; // 80 MiB

// Um item de uma pasta, na ordem em que o sistema lista. Um atalho para pasta
// vem como `outro` (não é seguido); um atalho para arquivo, como `arquivo`.
using ItemPasta = plataforma::ItemListado;

// Lista uma pasta; nada quando ela não pode ser listada.
using ListarPasta =
    std::function<std::optional<std::vector<ItemPasta>>(const std::filesystem::path&)>;
std::optional<std::vector<ItemPasta>> listar_pasta_sistema(const std::filesystem::path& pasta);

// Os arquivos de áudio de `raiz`, em profundidade e na ordem da listagem, até
// LIMITE_ARQUIVOS_IMPORTACAO.
std::vector<std::filesystem::path> coletar_audio(const std::filesystem::path& raiz,
                                                 const ListarPasta& listar);

// O formato ("mp3", ...) quando a extensão (em minúsculas) é de áudio aceito.
std::optional<std::string> formato_aceito(const std::filesystem::path& arquivo);

struct NomeFaixa {
    std::string titulo;
    std::optional<std::string> artista;
};
// "Artista - Título" pelo nome do arquivo sem a extensão; "Sem título" quando
// o nome não é texto válido.
NomeFaixa nome_da_faixa(const std::filesystem::path& arquivo);

// {novas, ignoradas, faixas}, ou o texto do erro do cofre.
Resultado<Json, std::string> importar_pasta(const cofre::Cofre& cofre,
                                            const std::filesystem::path& raiz,
                                            const ListarPasta& listar = listar_pasta_sistema);

} // namespace zafo::sincronizacao

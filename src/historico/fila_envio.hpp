#pragma once

// A fila lida uma vez por ciclo de envio. Os lotes saem dessa leitura; de
// tempos em tempos o arquivo é regravado sem os registros já aceitos.
#include "base/resultado.hpp"
#include "historico/registro.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zafo::historico {

class FilaParaEnvio {
public:
    // Do texto do arquivo. Fora de UTF-8, nenhum registro; linhas ruins ficam de fora.
    explicit FilaParaEnvio(std::string texto);
    FilaParaEnvio(const FilaParaEnvio&) = delete;
    FilaParaEnvio& operator=(const FilaParaEnvio&) = delete;

    // Os registros lidos, o mais antigo primeiro.
    const std::vector<Registro>& registros() const { return registros_; }

    // Relê o arquivo e o regrava sem os `aceitos` primeiros registros desta
    // leitura; o que chegou depois dela fica. Quem chama segura `trava_fila`.
    Resultado<void, std::string> tirar_aceitos(const std::filesystem::path& caminho,
                                               std::size_t aceitos);

private:
    // Posição de uma linha em registros_, NOVA para um registro que esta
    // leitura não tem, RUIM para o que não é registro; nada se não for UTF-8.
    static constexpr std::size_t NOVA = static_cast<std::size_t>(-1);
    static constexpr std::size_t RUIM = NOVA - 1;
    std::optional<std::size_t> posicao(std::string_view linha) const;

    // Uma linha da última regravação: a posição e onde termina em escrito_.
    struct LinhaEscrita {
        std::size_t posicao;
        std::size_t fim;
    };

    std::string texto_;
    std::vector<Registro> registros_;
    // A linha exata de cada registro, dentro de texto_.
    std::vector<std::string_view> linhas_;
    // id_local -> posição do primeiro registro com ele.
    std::unordered_map<std::string_view, std::size_t> posicoes_;
    // O que a última regravação deixou no arquivo: se ele só cresceu desde
    // então, essa parte não precisa ser examinada de novo.
    std::string escrito_;
    std::vector<LinhaEscrita> linhas_escritas_;
    bool escrito_no_arquivo_ = false;
};

} // namespace zafo::historico

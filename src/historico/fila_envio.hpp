#pragma once

// A fila lida uma vez por ciclo de envio. Os lotes saem dessa leitura; de
// tempos em tempos o arquivo é regravado sem os registros já aceitos.
#include "base/resultado.hpp"
#include "historico/registro.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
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
    // Uma linha que esta leitura não conhece fica se for um registro não aceito.
    bool fica(std::string_view linha, std::size_t aceitos);

    std::string texto_;
    std::vector<Registro> registros_;
    // Linha exata -> posição em registros_: reconhecer uma linha já lida não
    // exige interpretá-la de novo.
    std::unordered_map<std::string_view, std::size_t> posicoes_;
    // Ids dos aceitos, para linhas que mudaram de forma (uma aparagem regrava).
    std::unordered_set<std::string> ids_aceitos_;
    std::size_t ids_ate_ = 0;
};

} // namespace zafo::historico

// A leitura do identificador em arquivos e o recuo para o nome do host:
// código comum aos sistemas, só C++ padrão.
#include "base/log.hpp"
#include "plataforma/identidade_sistema.hpp"

#include <cerrno>
#include <fstream>

namespace zafo::plataforma {
namespace {

// Lê no máximo um pouco mais que o identificador com sua quebra de linha.
constexpr std::size_t LIMITE_LEITURA = 64;

std::string aparar(const std::string& texto) {
    const char* espacos = " \t\r\n\v\f";
    auto fim = texto.find_last_not_of(espacos);
    if (fim == std::string::npos) {
        return {};
    }
    return texto.substr(0, fim + 1).substr(texto.find_first_not_of(espacos));
}

bool id_valido(std::string_view id) {
    if (id.size() != 32) {
        return false;
    }
    for (char c : id) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) {
            return false;
        }
    }
    return true;
}

} // namespace

Resultado<std::string, int> ler_id_maquina_de(const std::vector<std::filesystem::path>& arquivos) {
    int ultimo_erro = ENOENT;
    bool conteudo_invalido = false;
    for (const auto& caminho : arquivos) {
        errno = 0;
        std::ifstream arquivo(caminho, std::ios::binary);
        if (!arquivo) {
            ultimo_erro = errno != 0 ? errno : ENOENT;
            continue;
        }
        std::string conteudo(LIMITE_LEITURA + 1, '\0');
        arquivo.read(conteudo.data(), static_cast<std::streamsize>(conteudo.size()));
        conteudo.resize(static_cast<std::size_t>(arquivo.gcount()));
        std::string id = aparar(conteudo);
        if (conteudo.size() <= LIMITE_LEITURA && id_valido(id)) {
            return id;
        }
        conteudo_invalido = true;
    }
    // Um arquivo presente mas inválido diz mais do que outro ausente.
    return falha(conteudo_invalido ? EINVAL : ultimo_erro);
}

Resultado<std::string, int>
identidade_para_chave(const std::vector<std::filesystem::path>& arquivos,
                      const std::optional<std::string>& nome_host) {
    auto id = ler_id_maquina_de(arquivos);
    if (id) {
        // Sem prefixo: a chave das instalações que já existem continua a mesma.
        return id.valor();
    }
    std::string host = nome_host ? aparar(*nome_host) : std::string();
    if (host.empty()) {
        return falha(id.erro());
    }
    log::alvo(log::ALVO_LIB)
        ->warn("sem identificador válido da máquina (erro {}); a chave do aparelho usa o nome "
               "do host",
               id.erro());
    return "host:" + host;
}

} // namespace zafo::plataforma

#include "historico/fila_envio.hpp"

#include "base/texto.hpp"
#include "historico/fila.hpp"
#include "plataforma/arquivos.hpp"

namespace zafo::historico {
namespace {

// Cada linha sem o "\n" e sem o "\r" antes dele.
template <class Funcao> void cada_linha(std::string_view texto, Funcao&& funcao) {
    while (!texto.empty()) {
        auto fim = texto.find('\n');
        std::string_view linha = texto.substr(0, fim);
        texto = fim == std::string_view::npos ? std::string_view() : texto.substr(fim + 1);
        if (!linha.empty() && linha.back() == '\r') {
            linha.remove_suffix(1);
        }
        funcao(linha);
    }
}

// O id de uma linha como o programa grava ("id_local" primeiro), sem
// interpretar o resto; vazio se a linha tem outra forma.
std::string_view id_da_linha(std::string_view linha) {
    constexpr std::string_view INICIO = R"({"id_local":")";
    if (linha.substr(0, INICIO.size()) != INICIO) {
        return {};
    }
    linha.remove_prefix(INICIO.size());
    auto fim = linha.find('"');
    return fim == std::string_view::npos ? std::string_view() : linha.substr(0, fim);
}

} // namespace

FilaParaEnvio::FilaParaEnvio(std::string texto) : texto_(std::move(texto)) {
    if (!texto::utf8_valido(texto_)) {
        return;
    }
    cada_linha(texto_, [&](std::string_view linha) {
        if (auto r = registro_de_linha(linha)) {
            linhas_.push_back(linha);
            registros_.push_back(std::move(*r));
        }
    });
    // Depois de todos: as chaves apontam para os ids já no lugar definitivo.
    for (std::size_t i = 0; i < registros_.size(); ++i) {
        posicoes_.emplace(registros_[i].id_local, i);
    }
}

std::optional<std::size_t> FilaParaEnvio::posicao(std::string_view linha) const {
    // Uma linha desta leitura, igual byte a byte: já conferida e interpretada.
    if (auto id = id_da_linha(linha); !id.empty()) {
        auto p = posicoes_.find(id);
        if (p != posicoes_.end() && linhas_[p->second] == linha) {
            return p->second;
        }
    }
    // Chegou depois da leitura, mudou de forma (uma aparagem regrava) ou está estragada.
    if (!texto::utf8_valido(linha)) {
        return std::nullopt;
    }
    auto r = registro_de_linha(linha);
    if (!r) {
        return RUIM;
    }
    auto p = posicoes_.find(r->id_local);
    return p == posicoes_.end() ? NOVA : p->second;
}

Resultado<void, std::string> FilaParaEnvio::tirar_aceitos(const std::filesystem::path& caminho,
                                                          std::size_t aceitos) {
    std::string atual;
    if (auto lido = plataforma::ler_arquivo(caminho); lido) {
        atual = std::move(lido.valor());
    } else if (!lido.erro().nao_existe()) {
        return falha(lido.erro().texto);
    }
    std::string restante;
    std::vector<LinhaEscrita> escritas;
    restante.reserve(atual.size());
    std::string_view por_examinar = atual;
    // Desde a última regravação o arquivo só ganhou linhas no fim: o começo
    // já está classificado.
    if (escrito_no_arquivo_ && atual.compare(0, escrito_.size(), escrito_) == 0) {
        std::size_t inicio = 0;
        for (const auto& l : linhas_escritas_) {
            if (l.posicao >= aceitos) {
                restante.append(escrito_, inicio, l.fim - inicio);
                escritas.push_back({l.posicao, restante.size()});
            }
            inicio = l.fim;
        }
        por_examinar.remove_prefix(escrito_.size());
    }
    bool utf8 = true;
    // Um "\n" nunca está dentro de um caractere: o texto é UTF-8 se cada linha for.
    cada_linha(por_examinar, [&](std::string_view linha) {
        auto p = posicao(linha);
        utf8 = utf8 && p.has_value();
        if (p && *p != RUIM && *p >= aceitos) {
            restante += linha;
            restante += '\n';
            escritas.push_back({*p, restante.size()});
        }
    });
    if (!utf8) {
        return falha(std::string("a fila não é texto UTF-8 válido"));
    }
    escrito_no_arquivo_ = false;
    if (auto r = regravar_texto(caminho, restante); !r) {
        return r;
    }
    escrito_ = std::move(restante);
    linhas_escritas_ = std::move(escritas);
    escrito_no_arquivo_ = true;
    return {};
}

} // namespace zafo::historico

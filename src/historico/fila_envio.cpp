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

} // namespace

FilaParaEnvio::FilaParaEnvio(std::string texto) : texto_(std::move(texto)) {
    if (!texto::utf8_valido(texto_)) {
        return;
    }
    cada_linha(texto_, [&](std::string_view linha) {
        if (auto r = registro_de_linha(linha)) {
            posicoes_.emplace(linha, registros_.size());
            registros_.push_back(std::move(*r));
        }
    });
}

bool FilaParaEnvio::fica(std::string_view linha, std::size_t aceitos) {
    auto r = registro_de_linha(linha);
    if (!r) {
        return false;
    }
    for (; ids_ate_ < aceitos; ++ids_ate_) {
        ids_aceitos_.insert(registros_[ids_ate_].id_local);
    }
    return ids_aceitos_.count(r->id_local) == 0;
}

Resultado<void, std::string> FilaParaEnvio::tirar_aceitos(const std::filesystem::path& caminho,
                                                          std::size_t aceitos) {
    std::string atual;
    if (auto lido = plataforma::ler_arquivo(caminho); lido) {
        atual = std::move(lido.valor());
    } else if (!lido.erro().nao_existe()) {
        return falha(lido.erro().texto);
    }
    if (!texto::utf8_valido(atual)) {
        return falha(std::string("a fila não é texto UTF-8 válido"));
    }
    std::string restante;
    restante.reserve(atual.size());
    cada_linha(atual, [&](std::string_view linha) {
        auto conhecida = posicoes_.find(linha);
        // Desconhecida: chegou depois da leitura, mudou de forma ou está estragada.
        bool fica_aqui =
            conhecida != posicoes_.end() ? conhecida->second >= aceitos : fica(linha, aceitos);
        if (fica_aqui) {
            restante += linha;
            restante += '\n';
        }
    });
    return regravar_texto(caminho, restante);
}

} // namespace zafo::historico

#include "historico/fila.hpp"

#include "base/texto.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/erro_sistema.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>

namespace zafo::historico {
namespace {

namespace fs = std::filesystem;

std::vector<Registro> registros_do_texto(std::string_view texto, std::size_t limite) {
    std::vector<Registro> registros;
    while (!texto.empty() && registros.size() < limite) {
        auto fim = texto.find('\n');
        std::string_view linha = texto.substr(0, fim);
        texto = fim == std::string_view::npos ? std::string_view() : texto.substr(fim + 1);
        if (!linha.empty() && linha.back() == '\r') {
            linha.remove_suffix(1);
        }
        if (auto r = registro_de_linha(linha)) {
            registros.push_back(std::move(*r));
        }
    }
    return registros;
}

// Fora de UTF-8, a fila conta como vazia.
std::vector<Registro>
registros_do_conteudo(std::string_view conteudo,
                      std::size_t limite = std::numeric_limits<std::size_t>::max()) {
    if (!texto::utf8_valido(conteudo)) {
        return {};
    }
    return registros_do_texto(conteudo, limite);
}

// Linhas do arquivo, lidas em pedaços: a conferência do limite não aloca a fila inteira.
Resultado<std::size_t, plataforma::ErroSistema> contar_linhas(const fs::path& caminho) {
    std::size_t linhas = 0;
    char ultimo = '\n';
    auto lido = plataforma::ler_em_pedacos(caminho, [&](std::string_view pedaco) {
        linhas += static_cast<std::size_t>(std::count(pedaco.begin(), pedaco.end(), '\n'));
        ultimo = pedaco.back();
    });
    if (!lido) {
        return falha(lido.erro());
    }
    return linhas + (ultimo != '\n');
}

// O último byte não é "\n": o processo parou no meio de uma linha.
Resultado<bool, plataforma::ErroSistema> ultima_linha_incompleta(const fs::path& caminho) {
    std::error_code erro;
    auto tamanho = fs::file_size(caminho, erro);
    if (erro) {
        if (erro == std::errc::no_such_file_or_directory) {
            return false;
        }
        return falha(plataforma::ErroSistema::de(erro.value()));
    }
    if (tamanho == 0) {
        return false;
    }
    std::ifstream arquivo(caminho, std::ios::binary);
    arquivo.seekg(static_cast<std::streamoff>(tamanho - 1));
    char ultimo = 0;
    if (!arquivo.get(ultimo)) {
        return falha(plataforma::ErroSistema::de(errno != 0 ? errno : EIO));
    }
    return ultimo != '\n';
}

} // namespace

Resultado<std::vector<Registro>, std::string> ler_fila_para_regravar(const fs::path& caminho) {
    auto conteudo = plataforma::ler_arquivo(caminho);
    if (!conteudo) {
        if (conteudo.erro().nao_existe()) {
            return std::vector<Registro>{};
        }
        return falha(conteudo.erro().texto);
    }
    if (!texto::utf8_valido(conteudo.valor())) {
        return falha(std::string("a fila não é texto UTF-8 válido"));
    }
    return registros_do_texto(conteudo.valor(), std::numeric_limits<std::size_t>::max());
}

std::vector<Registro> ler_fila(const fs::path& caminho, std::size_t limite) {
    auto conteudo = plataforma::ler_arquivo(caminho);
    if (!conteudo) {
        return {};
    }
    return registros_do_conteudo(conteudo.valor(), limite);
}

Resultado<void, std::string> regravar_fila(const fs::path& caminho,
                                           const std::vector<Registro>& registros) {
    std::string buffer;
    for (const auto& r : registros) {
        if (auto linha = para_linha(r)) {
            buffer += linha.valor();
            buffer += '\n';
        }
    }
    return regravar_texto(caminho, buffer);
}

Resultado<void, std::string> regravar_texto(const fs::path& caminho, std::string_view buffer) {
    if (auto r = plataforma::substituir_arquivo(caminho, buffer, true); !r) {
        return falha(r.erro().texto);
    }
    return {};
}

Resultado<void, std::string> acrescentar_linha(const fs::path& caminho, std::string_view linha) {
    if (auto r = plataforma::criar_pastas(caminho.parent_path(), true); !r) {
        return falha(r.erro().texto);
    }
    auto incompleta = ultima_linha_incompleta(caminho);
    if (!incompleta) {
        return falha(incompleta.erro().texto);
    }
    // Uma escrita só: o conserto e a linha nova entram juntos, e a reprodução
    // só é confirmada com a linha no disco.
    std::string dados;
    dados.reserve(linha.size() + 2);
    if (incompleta.valor()) {
        dados += '\n';
    }
    dados += linha;
    dados += '\n';
    if (auto r = plataforma::acrescentar_arquivo(caminho, dados); !r) {
        return falha(r.erro().texto);
    }
    return {};
}

Resultado<void, std::string> aparar_fila(const fs::path& caminho) {
    // Cada registro ocupa uma linha: com linhas de menos nem vale ler a fila.
    // Sem o arquivo não há o que aparar; qualquer outra falha de leitura é erro.
    auto linhas = contar_linhas(caminho);
    if (!linhas) {
        return linhas.erro().nao_existe() ? Resultado<void, std::string>{}
                                          : falha(linhas.erro().texto);
    }
    if (linhas.valor() <= LIMITE_FILA) {
        return {};
    }
    auto conteudo = plataforma::ler_arquivo(caminho);
    if (!conteudo) {
        return conteudo.erro().nao_existe() ? Resultado<void, std::string>{}
                                            : falha(conteudo.erro().texto);
    }
    // Fora de UTF-8 a fila conta como vazia e não é regravada.
    auto registros = registros_do_conteudo(conteudo.valor());
    if (registros.size() <= LIMITE_FILA) {
        return {};
    }
    registros.erase(registros.begin(), registros.end() - static_cast<std::ptrdiff_t>(LIMITE_FILA));
    return regravar_fila(caminho, registros);
}

} // namespace zafo::historico

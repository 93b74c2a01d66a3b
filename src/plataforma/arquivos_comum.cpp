// A parte de arquivos.hpp que não depende do sistema.
#include "plataforma/arquivos.hpp"
#include "plataforma/chamadas_de_troca.hpp"
#include "plataforma/leitura_inteira.hpp"

#include <utility>

namespace zafo::plataforma {

namespace {

// `ler` de leitura_inteira.hpp sobre um arquivo aberto.
auto leitor(ArquivoAberto& arquivo) {
    // Captures the file by reference, so the lambda must not outlive the ArquivoAberto it reads.
    // It reports success as 0 with the byte count in `lidos`, and a failed read as zero bytes plus
    // the system error code.
    return [&arquivo](char* destino, std::size_t n, std::size_t& lidos) {
        auto r = arquivo.ler(std::span<char>(destino, n));
        lidos = r ? r.valor() : 0;
        return r ? 0 : r.erro().codigo;
    };
}

} // namespace

Resultado<Leitura, ErroSistema> ler_arquivo(const std::filesystem::path& caminho,
                                            std::span<std::uint8_t> cabecalho) {
    // A failure to open comes back with the system error unchanged, so the message names the exact
    // cause.
    auto arquivo = ArquivoAberto::abrir(caminho);
    if (!arquivo) {
        return falha(arquivo.erro());
    }
    // The size the system gave at opening goes along with the reader; the header span is filled
    // first and every remaining byte goes into `resto`.
    return ler_cabecalho_e_resto(leitor(arquivo.valor()),
                                 static_cast<std::size_t>(arquivo->tamanho()), cabecalho);
}

Resultado<void, ErroSistema> ler_em_pedacos(const std::filesystem::path& caminho,
                                            const std::function<void(std::string_view)>& pedaco) {
    auto arquivo = ArquivoAberto::abrir(caminho);
    if (!arquivo) {
        return falha(arquivo.erro());
    }
    // Same reader as ler_arquivo, but each chunk is handed to `pedaco` and not kept.
    return entregar_em_pedacos(leitor(arquivo.valor()), pedaco);
}

Resultado<std::string, ErroSistema> ler_arquivo(const std::filesystem::path& caminho) {
    // An empty header span sends every byte to `resto`: a 10-byte file yields a 10-byte `resto`
    // and `tamanho_total` 10.
    auto lido = ler_arquivo(caminho, std::span<std::uint8_t>());
    if (!lido) {
        return falha(lido.erro());
    }
    return std::move(lido.valor().resto);
}

ArquivoAberto::ArquivoAberto(ArquivoAberto&& outro) noexcept
    : alca_(std::exchange(outro.alca_, -1)), tamanho_(outro.tamanho_) {}

ArquivoAberto& ArquivoAberto::operator=(ArquivoAberto&& outro) noexcept {
    if (this != &outro) {
        // Closes its own handle before taking the other's, or it would leak. The self check keeps
        // `a = std::move(a)` from closing the handle it is about to keep.
        fechar();
        alca_ = std::exchange(outro.alca_, -1);
        tamanho_ = outro.tamanho_;
    }
    return *this;
}

ArquivoAberto::~ArquivoAberto() {
    fechar();
}

std::filesystem::path caminho_temporario(const std::filesystem::path& caminho) {
    // replace_extension swaps only the last extension: "a/lista.json" becomes "a/lista.tmp", and
    // "a/lista" gains ".tmp".
    return std::filesystem::path(caminho).replace_extension(".tmp");
}

Resultado<void, ErroSistema> substituir_arquivo(const std::filesystem::path& caminho,
                                                std::string_view dados, bool privado) {
    // Forwards to the overload that takes a table of calls, here the system's real ones, so tests
    // run this same path with their own table.
    return substituir_arquivo(caminho, dados, privado, chamadas_do_sistema());
}

Resultado<void, ErroSistema> substituir_arquivo_sem_esperar(const std::filesystem::path& caminho,
                                                            std::string_view dados, bool privado) {
    return substituir_arquivo_sem_esperar(caminho, dados, privado, chamadas_do_sistema());
}

} // namespace zafo::plataforma

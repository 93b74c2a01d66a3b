/*
 * Helpers shared by the core tests. A temporary folder gets a random unused name and is deleted
 * recursively when the object goes away. A log capture attaches a ring-buffer sink to the logger
 * for its lifetime and counts matching lines. Whole files are read and written in binary mode. The
 * environment is built for running the real executable without a window.
 */
#include "apoio.hpp"

#include "base/log.hpp"

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

namespace zafo::teste {

PastaTemporaria::PastaTemporaria() {
    // Um nome sorteado que ainda não existe (create_directory não reaproveita).
    std::random_device acaso;
    // Up to 100 random names are tried. create_directory returns false when the name already
    // exists, so a collision just retries, and 100 misses throw.
    for (int tentativa = 0; tentativa < 100; ++tentativa) {
        char nome[32];
        std::snprintf(nome, sizeof nome, "zafo-teste-%08x", static_cast<unsigned>(acaso()));
        auto caminho = std::filesystem::temp_directory_path() / nome;
        if (std::filesystem::create_directory(caminho)) {
            caminho_ = caminho;
            return;
        }
    }
    throw std::runtime_error("não consegui criar a pasta temporária");
}

PastaTemporaria::~PastaTemporaria() {
    std::error_code erro;
    // Devolve a permissão de escrita a pastas que um teste tirou.
    for (auto it = std::filesystem::recursive_directory_iterator(caminho_, erro);
         !erro && it != std::filesystem::recursive_directory_iterator(); it.increment(erro)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, erro);
    }
    std::filesystem::remove_all(caminho_, erro);
}

// Only the last 4096 formatted lines are kept; older ones drop out and are invisible to linhas and
// contar.
CapturaLog::CapturaLog() : destino_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096)) {
    log::acrescentar_destino(destino_);
}

CapturaLog::~CapturaLog() {
    log::retirar_destino(destino_);
}

std::vector<std::string> CapturaLog::linhas() const {
    return destino_->last_formatted();
}

std::size_t CapturaLog::contar(const std::string& trecho) const {
    std::size_t n = 0;
    for (const auto& linha : linhas()) {
        // Lines are counted, not occurrences: a line containing the trecho twice adds 1.
        n += linha.find(trecho) != std::string::npos;
    }
    return n;
}

std::string ler_texto(const std::filesystem::path& caminho) {
    std::ifstream arquivo(caminho, std::ios::binary);
    std::stringstream s;
    s << arquivo.rdbuf();
    return s.str();
}

void gravar_texto(const std::filesystem::path& caminho, const std::string& texto) {
    std::ofstream arquivo(caminho, std::ios::binary | std::ios::trunc);
    arquivo << texto;
}

std::vector<std::pair<std::string, std::string>>
variaveis_sem_janela(const std::filesystem::path& dados, const std::filesystem::path& config) {
    return {{"ZAFO_PASTA_DADOS", dados.string()},
            {"XDG_CONFIG_HOME", config.string()},
            {"XDG_RUNTIME_DIR", dados.string()},
            {"ZAFO_BACKEND_URL", "http://127.0.0.1:9"}};
}

} // namespace zafo::teste

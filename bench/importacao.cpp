// Importação de pasta contra `cp` da mesma pasta para o mesmo disco, na mesma
// execução: vazão de cada um, a razão importação/cp e o pico de memória da
// importação (deve ficar em poucos arquivos, não na pasta inteira).
//   bench_importacao [arquivos] [MiB por arquivo]   (padrão: 16 de 80 MiB)
#include "sincronizacao/importacao.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <openssl/rand.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Relogio = std::chrono::steady_clock;

long pico_kib() {
    std::ifstream status("/proc/self/status");
    std::string linha;
    while (std::getline(status, linha)) {
        if (linha.rfind("VmHWM:", 0) == 0) {
            return std::atol(linha.c_str() + 6);
        }
    }
    return 0;
}

// Conteúdo aleatório: nenhum arquivo repete outro (cada um entra no cofre).
void gerar_pasta(const fs::path& pasta, int arquivos, std::size_t bytes) {
    fs::create_directories(pasta);
    std::vector<unsigned char> bloco(1 << 20);
    for (int i = 0; i < arquivos; ++i) {
        std::ofstream saida(pasta / ("Banda " + std::to_string(i) + " - Faixa.opus"),
                            std::ios::binary);
        for (std::size_t feito = 0; feito < bytes; feito += bloco.size()) {
            RAND_bytes(bloco.data(), static_cast<int>(bloco.size()));
            saida.write(reinterpret_cast<const char*>(bloco.data()),
                        static_cast<std::streamsize>(std::min(bloco.size(), bytes - feito)));
        }
    }
}

double segundos_desde(Relogio::time_point t0) {
    return std::chrono::duration<double>(Relogio::now() - t0).count();
}

} // namespace

int main(int argc, char** argv) {
    const int arquivos = argc > 1 ? std::atoi(argv[1]) : 16;
    const std::size_t mib = argc > 2 ? static_cast<std::size_t>(std::atol(argv[2])) : 80;
    const std::size_t bytes = mib << 20;
    auto raiz = fs::temp_directory_path() / ("zafo-bench-importacao-" + std::to_string(::getpid()));
    auto origem = raiz / "origem";
    std::printf("gerando %d arquivos de %zu MiB em %s\n", arquivos, mib, origem.c_str());
    gerar_pasta(origem, arquivos, bytes);
    const double total_mib = static_cast<double>(arquivos) * static_cast<double>(mib);

    // Linha de base: cp da mesma pasta para o mesmo disco, com o sync do destino.
    auto t0 = Relogio::now();
    std::string cp = "cp -r '" + origem.string() + "' '" + (raiz / "copia").string() +
                     "' && sync -f '" + (raiz / "copia").string() + "'";
    if (std::system(cp.c_str()) != 0) {
        std::fprintf(stderr, "cp falhou\n");
        return 1;
    }
    const double s_cp = segundos_desde(t0);
    fs::remove_all(raiz / "copia");

    std::array<std::uint8_t, 32> chave{};
    chave.fill(5);
    auto cifra = zafo::Cifra::criar(chave);
    const fs::path pasta_cofre = raiz / "cofre"; // o Cofre guarda só a referência
    fs::create_directories(pasta_cofre);
    zafo::cofre::TravasPorNome travas;
    zafo::cofre::Cofre cofre(pasta_cofre, cifra.valor(), travas);
    const long pico_antes = pico_kib();
    t0 = Relogio::now();
    auto r = zafo::sincronizacao::importar_pasta(cofre, origem);
    const double s_importar = segundos_desde(t0);
    const long pico_depois = pico_kib();
    if (!r) {
        std::fprintf(stderr, "importação falhou: %s\n", r.erro().c_str());
        return 1;
    }
    std::printf("cp + sync:   %7.1f MiB/s (%.2f s)\n", total_mib / s_cp, s_cp);
    std::printf("importação:  %7.1f MiB/s (%.2f s), %s novas\n", total_mib / s_importar, s_importar,
                r.valor()["novas"].dump().c_str());
    std::printf("razão importação/cp (vazão): %.2f\n", s_cp / s_importar);
    std::printf("pico de memória: +%.1f MiB durante a importação (um arquivo = %zu MiB; a pasta = "
                "%.0f MiB)\n",
                static_cast<double>(pico_depois - pico_antes) / 1024.0, mib, total_mib);
    fs::remove_all(raiz);
    return 0;
}

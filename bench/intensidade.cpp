// Medida de volume de 40 faixas Opus: o medidor (ler do cofre, decifrar,
// decodificar com libopusfile e medir com libebur128, gravar as medidas)
// contra o ffmpeg com o filtro ebur128 (integrada e pico verdadeiro) nos
// mesmos arquivos, um depois do outro, na mesma execução.
#include "../tests/core/apoio.hpp"
#include "base/cifra.hpp"
#include "base/hash.hpp"
#include "cofre/cofre.hpp"
#include "intensidade/medidor.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

// Sets 40 tracks of 90 s each: 40 × 90 / 60 = 60 minutes of audio.
constexpr int FAIXAS = 40;
constexpr int SEGUNDOS = 90;

double segundos_desde(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Tempo de processador (usuário + sistema) do próprio processo ou dos filhos:
// numa máquina ocupada, mais estável que o relógio de parede.
double cpu_segundos(int quem) {
    // With RUSAGE_CHILDREN, getrusage counts only children already waited for, which std::system
    // does before returning.
    rusage uso{};
    ::getrusage(quem, &uso);
    // Adds seconds and microseconds: 1 s and 500000 µs give 1.5.
    auto s = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return s(uso.ru_utime) + s(uso.ru_stime);
}

bool rodar(const std::string& comando) {
    return std::system(comando.c_str()) == 0;
}

// Sons variados: tons, ruído rosa e ondas quadradas em volumes diferentes.
std::string gerador(int i) {
    static const std::array<const char*, 4> sons = {"sine 440", "pinknoise", "square 220",
                                                    "sine 90:4000"};
    // Cycles through the four sounds by i % 4 and volumes 0.1 to 0.9 by i % 9: i = 5 gives synth
    // 90 pinknoise vol 0.6.
    return "synth " + std::to_string(SEGUNDOS) + " " + sons[i % 4] + " vol 0." +
           std::to_string(1 + i % 9);
}

} // namespace

int main() {
    using namespace zafo;
    teste::PastaTemporaria sons;
    teste::PastaTemporaria pasta_cofre;
    std::array<std::uint8_t, 32> chave{};
    chave.fill(9);
    auto cifra = Cifra::criar(chave);
    cofre::TravasPorNome travas;
    // The vault is keyed with 32 bytes of 9. The meter reads the tracks back from it.
    cofre::Cofre cofre(pasta_cofre.caminho(), cifra.valor(), travas);
    std::vector<std::string> arquivos;
    std::fprintf(stderr, "gerando %d faixas de %d s com sox e opusenc...\n", FAIXAS, SEGUNDOS);
    for (int i = 0; i < FAIXAS; ++i) {
        auto wav = (sons / (std::to_string(i) + ".wav")).string();
        auto opus = (sons / (std::to_string(i) + ".opus")).string();
        if (!rodar("sox -n -r 48000 -c 2 -b 16 '" + wav + "' " + gerador(i)) ||
            !rodar("opusenc --quiet '" + wav + "' '" + opus + "'")) {
            std::fprintf(stderr, "não consegui gerar a faixa %d\n", i);
            return 1;
        }
        auto bytes = teste::ler_texto(opus);
        // Keys each track by the SHA-256 hex of its bytes. The .opus path is kept for ffmpeg, so
        // both sides get identical input.
        if (!cofre.gravar(sha256_hex(bytes), bytes)) {
            std::fprintf(stderr, "não consegui gravar a faixa %d no cofre\n", i);
            return 1;
        }
        arquivos.push_back(opus);
    }

    auto t0 = std::chrono::steady_clock::now();
    // ffmpeg runs as child processes, so its processor time comes from the children's counters.
    // The meter runs in-process and uses RUSAGE_SELF below.
    double cpu0 = cpu_segundos(RUSAGE_CHILDREN);
    for (const auto& opus : arquivos) {
        // Measures integrated loudness and true peak, with output discarded to the null muxer, one
        // file after another.
        if (!rodar("ffmpeg -nostats -hide_banner -loglevel error -i '" + opus +
                   "' -af ebur128=peak=true -f null -")) {
            std::fprintf(stderr, "ffmpeg falhou em %s\n", opus.c_str());
            return 1;
        }
    }
    double ffmpeg_s = segundos_desde(t0);
    double ffmpeg_cpu = cpu_segundos(RUSAGE_CHILDREN) - cpu0;

    intensidade::Medidor medidor(cofre);
    t0 = std::chrono::steady_clock::now();
    cpu0 = cpu_segundos(RUSAGE_SELF);
    // Returns how many pending tracks the meter examined in this thread.
    auto medidas = medidor.medir_pendentes();
    double nosso_s = segundos_desde(t0);
    double nosso_cpu = cpu_segundos(RUSAGE_SELF) - cpu0;
    // A count other than 40 would mean the timing covers different work from ffmpeg's.
    if (medidas != FAIXAS) {
        std::fprintf(stderr, "o medidor examinou %zu faixas, esperava %d\n", medidas, FAIXAS);
        return 1;
    }
    double audio_min = FAIXAS * SEGUNDOS / 60.0;
    std::printf("%d faixas de %d s (%.0f min de áudio estéreo)\n", FAIXAS, SEGUNDOS, audio_min);
    std::printf("ffmpeg -af ebur128=peak=true:     %6.2f s (processador %6.2f s)  %6.1f min de "
                "áudio/s\n",
                ffmpeg_s, ffmpeg_cpu, audio_min / ffmpeg_s);
    std::printf("medidor (cofre+opusfile+ebur128): %6.2f s (processador %6.2f s)  %6.1f min de "
                "áudio/s\n",
                nosso_s, nosso_cpu, audio_min / nosso_s);
    // The time ratio ffmpeg/meter is the throughput ratio meter/ffmpeg. Above 1.0 the meter is
    // faster: 30 s against 20 s shows 1.50.
    std::printf("razão de vazão medidor/ffmpeg: %.2f pelo relógio, %.2f pelo processador (meta: "
                "1.0 ou mais)\n",
                ffmpeg_s / nosso_s, ffmpeg_cpu / nosso_cpu);
    return 0;
}

// Cofre contra o AES-256-GCM cru do OpenSSL no mesmo buffer, na mesma execução.
// Imprime a vazão de cada um e a razão cofre/cru; e o pico de memória de um
// `ler` de 16 MiB num processo filho (deve ficar perto de um buffer).
#include "cofre/cofre.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <openssl/evp.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Relogio = std::chrono::steady_clock;
// Number of timed runs per measurement; with 15, the median is the eighth sorted time, at index 7.
constexpr int REPETICOES = 15;

// Runs f once untimed to warm up, then times REPETICOES runs and returns the median in
// milliseconds, so one slow run from scheduling or page faults does not move the result.
double mediana_ms(const std::function<void()>& f) {
    std::vector<double> tempos;
    f(); // aquece (cache de páginas, alocador)
    for (int i = 0; i < REPETICOES; ++i) {
        auto t0 = Relogio::now();
        f();
        tempos.push_back(std::chrono::duration<double, std::milli>(Relogio::now() - t0).count());
    }
    std::sort(tempos.begin(), tempos.end());
    return tempos[tempos.size() / 2];
}

const std::array<unsigned char, 32> CHAVE = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                             12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                             23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const unsigned char NONCE[12] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};

// One AES-256-GCM pass in place over n bytes with the fixed key and nonce, using a new context per
// call. Encrypting writes the 16-byte tag into tag. Decrypting reads the tag from there, so a
// decrypt must follow an encrypt of the same buffer.
void cru(bool cifrar, unsigned char* dados, std::size_t n, unsigned char* tag) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, CHAVE.data(), NONCE, cifrar ? 1 : 0);
    if (!cifrar) {
        // GCM needs the expected tag before the Final call, which checks it against the data.
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag);
    }
    EVP_CipherUpdate(ctx, dados, &len, dados, static_cast<int>(n));
    // The output pointer is dados + n. The caller reserves 16 bytes after the data so this pointer
    // stays inside the buffer.
    EVP_CipherFinal_ex(ctx, dados + n, &len);
    if (cifrar) {
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
    }
    EVP_CIPHER_CTX_free(ctx);
}

// Pico de memória residente até agora (VmHWM), em KiB.
long pico_kib() {
    // Returns 0 if the file cannot be opened or has no VmHWM line. The sscanf pattern matches only
    // that line.
    std::FILE* f = std::fopen("/proc/self/status", "r");
    char linha[256];
    long kib = 0;
    while (f && std::fgets(linha, sizeof linha, f)) {
        if (std::sscanf(linha, "VmHWM: %ld kB", &kib) == 1) {
            break;
        }
    }
    if (f) {
        std::fclose(f);
    }
    return kib;
}

} // namespace

// Num processo novo: só abre o cofre e lê a entrada uma vez.
int medir_pico(const char* pasta_texto) {
    std::array<std::uint8_t, 32> chave{};
    std::copy(CHAVE.begin(), CHAVE.end(), chave.begin());
    auto cifra = std::move(zafo::Cifra::criar(chave).valor());
    std::filesystem::path pasta(pasta_texto);
    zafo::cofre::TravasPorNome travas;
    zafo::cofre::Cofre cofre(pasta, cifra, travas);
    // VmHWM only grows, so the difference is how far ler pushed the peak above what opening the
    // vault had already used.
    long antes = pico_kib();
    // Reads the 16 MiB entry that the parent's last loop pass wrote under this name.
    auto lido = cofre.ler("bench");
    long depois = pico_kib();
    std::printf("pico de memória de ler(16 MiB): +%.1f MiB (entrada de %.1f MiB)\n",
                static_cast<double>(depois - antes) / 1024.0,
                static_cast<double>(lido->size()) / (1024.0 * 1024.0));
    return 0;
}

int main(int argc, char** argv) {
    // The child process started at the end of main re-enters here with --pico and the vault
    // folder.
    if (argc == 3 && std::string(argv[1]) == "--pico") {
        return medir_pico(argv[2]);
    }
    auto pasta =
        std::filesystem::temp_directory_path() / ("zafo-bench-cofre-" + std::to_string(getpid()));
    std::filesystem::create_directories(pasta);
    std::array<std::uint8_t, 32> chave{};
    std::copy(CHAVE.begin(), CHAVE.end(), chave.begin());
    auto cifra = std::move(zafo::Cifra::criar(chave).valor());
    zafo::cofre::TravasPorNome travas;
    zafo::cofre::Cofre cofre(pasta, cifra, travas);

    std::printf("%-8s %12s %12s %12s %12s %10s %10s\n", "tamanho", "cru cifra", "gravar",
                "cru decifra", "ler", "gravar/cru", "ler/cru");
    for (std::size_t mib : {1u, 16u}) {
        // Sizes of 1 MiB and 16 MiB: 1 << 20 = 1048576 bytes and 16 << 20 = 16777216 bytes.
        const std::size_t n = mib << 20;
        std::string conteudo(n, '\0');
        for (std::size_t i = 0; i < n; ++i) {
            // Deterministic filler: the index is multiplied by a constant, and bits 24 to 31 of
            // the product are kept as one byte.
            conteudo[i] = static_cast<char>(i * 2654435761u >> 24);
        }
        std::vector<unsigned char> buffer(conteudo.begin(), conteudo.end());
        // Adds 16 spare bytes past the data for the output pointer of EVP_CipherFinal_ex in cru.
        buffer.resize(n + 16);
        unsigned char tag[16];
        double t_cifra = mediana_ms([&] { cru(true, buffer.data(), n, tag); });
        // Leaves buffer encrypted with a matching tag, as the decrypt passes below require.
        cru(true, buffer.data(), n, tag);
        // Each timed pass decrypts and then re-encrypts to restore the state for the next pass.
        // Subtracting the encryption median leaves the decryption time.
        double t_decifra = mediana_ms([&] {
                               cru(false, buffer.data(), n, tag);
                               cru(true, buffer.data(), n, tag);
                           }) -
                           t_cifra;
        double t_gravar = mediana_ms([&] { (void)cofre.gravar("bench", conteudo); });
        double t_ler = mediana_ms([&] { (void)cofre.ler("bench"); });
        // Gives MiB per second from a median in milliseconds: 16 MiB in 20 ms gives 800.
        auto mbs = [&](double ms) { return static_cast<double>(mib) / (ms / 1000.0); };
        std::printf("%3zu MiB  %8.0f MB/s %8.0f MB/s %8.0f MB/s %8.0f MB/s %10.2f %10.2f\n", mib,
                    mbs(t_cifra), mbs(t_gravar), mbs(t_decifra), mbs(t_ler), t_cifra / t_gravar,
                    t_decifra / t_ler);
    }
    std::printf("(razões: vazão do cofre sobre a do AES-GCM cru; 1.00 = mesma velocidade)\n");

    // Pico de memória de um `ler` de 16 MiB, num processo novo.
    std::fflush(stdout);
    // Flushes first so that text still buffered in stdout is not written a second time by the
    // child.
    pid_t filho = fork();
    if (filho == 0) {
        // The child runs this same executable again with --pico, so its VmHWM starts fresh,
        // without the buffers of the loop above.
        std::string eu = std::filesystem::read_symlink("/proc/self/exe").string();
        execl(eu.c_str(), eu.c_str(), "--pico", pasta.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit skips the inherited stdio buffers and destructors.
        _exit(127);
    }
    int status = 0;
    // Waits before deleting the folder the child is reading.
    waitpid(filho, &status, 0);
    std::filesystem::remove_all(pasta);
    return 0;
}

// Arquivos de entrada do cofre com uma chave fixa. O primeiro byte escolhe:
// 0, o resto é o arquivo inteiro; 1, o resto é gravado e tem de voltar
// igual; 2, o resto é gravado e um byte do arquivo muda, e a leitura falha.
#include "cofre/cofre.hpp"

#include "base/cifra.hpp"
#include "comum.hpp"

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>

using zafo::fuzz::exigir;
namespace fs = std::filesystem;

namespace {

// One temporary folder per process, made on the first call and reused by every run, so each case
// overwrites the same file, "entrada".
const fs::path& pasta() {
    static const fs::path p = zafo::fuzz::pasta_temporaria("cofre");
    return p;
}

// The key is built once from a fixed pattern where byte i is i*7+3, giving 3, 10, 17 and so on.
// The cipher is therefore the same on every run, and a failed creation aborts the process.
const zafo::Cifra& cifra() {
    static const zafo::Cifra c = [] {
        std::array<std::uint8_t, zafo::TAMANHO_CHAVE> chave;
        for (std::size_t i = 0; i < chave.size(); ++i) {
            chave[i] = static_cast<std::uint8_t>(i * 7 + 3);
        }
        auto r = zafo::Cifra::criar(chave);
        exigir(static_cast<bool>(r), "cifra não criada");
        return std::move(r).valor();
    }();
    return c;
}

// Replaces the whole file with the given bytes. Case 0 uses it to plant raw input, and case 2 uses
// it to write back an altered copy.
void escrever(const fs::path& caminho, std::string_view bytes) {
    std::ofstream f(caminho, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Returns the file's bytes exactly as stored, read in binary mode.
std::string ler_arquivo(const fs::path& caminho) {
    std::ifstream f(caminho, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t n) {
    if (n == 0) {
        return 0;
    }
    auto resto = zafo::fuzz::texto(dados + 1, n - 1);
    // Each run gets a fresh lock table, while the folder and cipher are shared across runs.
    zafo::cofre::TravasPorNome travas;
    zafo::cofre::Cofre cofre(pasta(), cifra(), travas);
    constexpr std::string_view nome = "entrada";
    switch (dados[0] % 3) {
    case 0: {
        escrever(pasta() / std::string(nome), resto);
        auto r = cofre.ler(nome);
        // A file shorter than SOBRECARGA, or one that does not begin with MAGICO, must be refused.
        if (resto.size() < zafo::cofre::SOBRECARGA ||
            resto.substr(0, zafo::cofre::MAGICO.size()) != zafo::cofre::MAGICO) {
            exigir(!r, "entrada curta ou sem o mágico aceita");
        }
        // Any file that is accepted must be exactly SOBRECARGA bytes longer than the plaintext it
        // gives back.
        if (r) {
            exigir(r.valor().size() + zafo::cofre::SOBRECARGA == resto.size(),
                   "tamanho decifrado diferente do arquivo");
        }
        break;
    }
    case 1: {
        // Writing any bytes, empty ones included, must succeed and read back identical.
        exigir(static_cast<bool>(cofre.gravar(nome, resto)), "gravar falhou");
        auto r = cofre.ler(nome);
        exigir(r && r.valor() == resto, "a entrada não volta igual");
        break;
    }
    default: {
        exigir(static_cast<bool>(cofre.gravar(nome, resto)), "gravar falhou");
        auto caminho = pasta() / std::string(nome);
        auto bytes = ler_arquivo(caminho);
        // The first byte of resto picks which stored byte to flip, and an empty resto flips byte
        // 0. Flipping the lowest bit anywhere in the file must make the read fail.
        std::size_t pos = resto.empty() ? 0 : static_cast<unsigned char>(resto[0]) % bytes.size();
        bytes[pos] = static_cast<char>(bytes[pos] ^ 0x01);
        escrever(caminho, bytes);
        exigir(!cofre.ler(nome), "entrada alterada aceita");
        // Cortada no fim também não passa.
        bytes[pos] = static_cast<char>(bytes[pos] ^ 0x01);
        // The flip is undone first, so this checks truncation on its own: the intact file minus
        // its last byte must also be refused.
        escrever(caminho, std::string_view(bytes).substr(0, bytes.size() - 1));
        exigir(!cofre.ler(nome), "entrada cortada aceita");
        break;
    }
    }
    return 0;
}

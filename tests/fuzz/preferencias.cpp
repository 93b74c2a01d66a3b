// O arquivo de preferências: lido do texto, do JSON já analisado e do disco.
// O que se lê volta igual depois de gravado.
#include "estado/preferencias.hpp"

#include "base/json.hpp"
#include "comum.hpp"

#include <filesystem>
#include <fstream>

using zafo::Json;
using zafo::fuzz::exigir;

namespace {

// One file path in this process's temporary folder, named NOME_PREFERENCIAS, which every run
// overwrites.
const std::filesystem::path& arquivo() {
    static const std::filesystem::path caminho =
        zafo::fuzz::pasta_temporaria("preferencias") / std::string(zafo::NOME_PREFERENCIAS);
    return caminho;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t n) {
    auto entrada = zafo::fuzz::texto(dados, n);
    auto p = zafo::preferencias_de_texto(entrada);
    // Preferences read from text must survive both the text round trip and the JSON round trip.
    if (p) {
        auto texto = zafo::preferencias_para_texto(p.valor());
        auto de_novo = zafo::preferencias_de_texto(texto);
        exigir(de_novo && de_novo.valor() == p.valor(), "preferências não voltam iguais");
        auto json = zafo::preferencias_de_json(zafo::preferencias_para_json(p.valor()));
        exigir(json && json.valor() == p.valor(), "preferências em JSON não voltam iguais");
    }
    auto valor = zafo::analisar_json<Json>(entrada);
    // Any input that is valid JSON is also read directly as preferences, and whatever that reader
    // accepts must survive a text round trip.
    if (valor) {
        auto pj = zafo::preferencias_de_json(valor.valor());
        if (pj) {
            auto texto = zafo::preferencias_de_texto(zafo::preferencias_para_texto(pj.valor()));
            exigir(texto && texto.valor() == pj.valor(), "preferências do JSON não voltam iguais");
        }
    }
    {
        // The stream lives only inside this block, so it is closed and its bytes are on disk
        // before the file is read back.
        std::ofstream f(arquivo(), std::ios::binary | std::ios::trunc);
        f.write(entrada.data(), static_cast<std::streamsize>(entrada.size()));
    }
    // The disk reader must agree with the text reader, and when the text was refused it must fall
    // back to a default-constructed Preferencias.
    auto lidas = zafo::ler_preferencias_ou_padrao(arquivo());
    exigir(lidas == (p ? p.valor() : zafo::Preferencias{}), "leitura do disco difere do texto");
    return 0;
}

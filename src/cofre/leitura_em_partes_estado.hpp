#pragma once

// O miolo de LeituraEmPartes, só para o cofre: o arquivo e a decifração.
#include "base/cifra.hpp"
#include "cofre/leitura_em_partes.hpp"
#include "plataforma/arquivos.hpp"

namespace zafo::cofre {

struct LeituraEmPartes::Estado {
    plataforma::ArquivoAberto arquivo;
    DecifraEmPartes decifra;
    std::uint64_t tamanho;  // do conteúdo
    std::uint64_t restante; // ainda por ler
};

// Depois do arquivo aberto: confere o cabeçalho e prepara a decifração.
Resultado<LeituraEmPartes, ErroCofre> abrir_em_partes(plataforma::ArquivoAberto arquivo,
                                                      const Cifra& cifra);

} // namespace zafo::cofre

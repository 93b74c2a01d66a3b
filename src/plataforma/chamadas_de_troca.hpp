#pragma once

// As chamadas ao sistema que decidem o que chega ao disco quando um arquivo é
// trocado. O programa usa as do sistema; um teste passa uma tabela que anota a
// ordem e repassa às de verdade, porque a falta de uma delas só apareceria
// numa queda de energia.
#include "base/resultado.hpp"
#include "plataforma/erro_sistema.hpp"

#include <filesystem>
#include <functional>
#include <string_view>

namespace zafo::plataforma {

// Cada chamada devolve 0 ou o código de erro do sistema.
#ifdef _WIN32
struct ChamadasDeTroca {
    std::function<int(void* alca)> gravar_arquivo; // FlushFileBuffers
    // MoveFileExW com os MOVEFILE_* de `modo`, tentando de novo enquanto um
    // leitor segura o arquivo.
    std::function<int(const std::filesystem::path& de, const std::filesystem::path& para,
                      unsigned long modo)>
        mover;
};
#else
struct ChamadasDeTroca {
    std::function<int(int descritor)> gravar_arquivo; // fsync
    std::function<int(const std::filesystem::path& de, const std::filesystem::path& para)>
        renomear; // rename
    // fsync da pasta aberta pelo nome: os nomes dela no disco.
    std::function<int(const std::filesystem::path& pasta)> gravar_pasta;
};
#endif

const ChamadasDeTroca& chamadas_do_sistema();

// substituir_arquivo e substituir_arquivo_sem_esperar (arquivos.hpp) com as
// chamadas dadas no lugar das do sistema.
Resultado<void, ErroSistema> substituir_arquivo(const std::filesystem::path& caminho,
                                                std::string_view dados, bool privado,
                                                const ChamadasDeTroca& chamadas);
Resultado<void, ErroSistema> substituir_arquivo_sem_esperar(const std::filesystem::path& caminho,
                                                            std::string_view dados, bool privado,
                                                            const ChamadasDeTroca& chamadas);

} // namespace zafo::plataforma

#pragma once

// Do ponto de entrada até o laço principal.
#include "base/resultado.hpp"
#include "estado/estado_app.hpp"
#include "ponte/catalogo.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace zafo::plataforma {
class ProtecaoChave;
}
namespace zafo::atualizacao {
class Atualizador;
}
namespace zafo::intensidade {
class Medidor;
}
namespace zafo::sincronizacao {
struct ContextoSync;
}

namespace zafo {

class Concha;

struct Opcoes {
    bool sem_janela = false; // só o núcleo e a ponte, sem GTK
};

Opcoes ler_opcoes(int argc, char** argv);

// Passos 1 a 6 da preparação sobre a pasta de dados: temporários que
// sobraram apagados (da pasta e do cofre), cofre e chave,
// caminhos, preferências, versão, cliente HTTP e o estado compartilhado.
Resultado<std::unique_ptr<EstadoApp>, std::string>
preparar_estado(const std::filesystem::path& pasta_dados, const plataforma::ProtecaoChave& protecao,
                const std::string& versao_app);

// O catálogo com a tabela dos comandos da página e os tipos de argumento
// próprios dela (preferencias, reproducao, lista_de_ids); sem nenhum registro.
ponte::Catalogo catalogo_da_pagina();

// Registra o código de todos os comandos da página.
void registrar_comandos_da_pagina(ponte::Catalogo& catalogo, EstadoApp& app, Concha& concha,
                                  intensidade::Medidor& medidor,
                                  const sincronizacao::ContextoSync& contexto_sync,
                                  atualizacao::Atualizador& atualizador);

// A operação de execução da biblioteca: devolve o código de saída do processo.
int executar(int argc, char** argv);

} // namespace zafo

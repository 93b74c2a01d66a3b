#pragma once

// Do ponto de entrada até o laço principal.
#include "base/ocupacao.hpp"
#include "base/resultado.hpp"
#include "estado/estado_app.hpp"
#include "ponte/catalogo.hpp"
#include "ponte/eventos.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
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
    bool sob_vigia = false;  // --tocador: o vigia recomeça este processo
};

Opcoes ler_opcoes(int argc, char** argv);

// `--versao` em qualquer posição: o modo que só imprime a versão e sai.
bool pede_versao(int argc, char** argv);

// A versão deste programa. No player de teste, um executável que termina na
// linha "ZAFO_VERSAO_DE_TESTE=X.Y.Z" é a versão X.Y.Z (os testes fazem assim
// uma versão nova do mesmo programa).
std::string versao_em_uso();
std::optional<std::string> versao_marcada(const std::filesystem::path& executavel);

// Toma a trava da sincronização assim que a que corre terminar (nenhuma
// começa depois, enquanto o devolvido viver); nada se o limite passar antes.
std::optional<Ocupacao> segurar_sync(std::atomic<bool>& sincronizando,
                                     std::chrono::milliseconds limite);

// Passos 1 a 6 da preparação sobre a pasta de dados: temporários que
// sobraram apagados (da pasta e do cofre), cofre e chave,
// caminhos, preferências, versão, cliente HTTP e o estado compartilhado.
Resultado<std::unique_ptr<EstadoApp>, std::string>
preparar_estado(const std::filesystem::path& pasta_dados, const plataforma::ProtecaoChave& protecao,
                const std::string& versao_app);

// O catálogo com a tabela dos comandos da página e os tipos de argumento
// próprios dela (preferencias, reproducao, lista_de_ids); sem nenhum registro.
ponte::Catalogo catalogo_da_pagina();

// Registra o código de todos os comandos da página. `saudavel`: a página
// conectou e o som começou (ou não há o que tocar antes da entrada).
void registrar_comandos_da_pagina(ponte::Catalogo& catalogo, EstadoApp& app, Concha& concha,
                                  ponte::Eventos& eventos, intensidade::Medidor& medidor,
                                  const sincronizacao::ContextoSync& contexto_sync,
                                  atualizacao::Atualizador& atualizador,
                                  const std::function<void()>& saudavel = {});

// A operação de execução da biblioteca: devolve o código de saída do processo.
int executar(int argc, char** argv);

} // namespace zafo

#pragma once

// Threads de fundo, todas por aqui: soltas (terminam com o processo), com o
// trabalho por `guardar`, e a falha ao subir como valor.
#include "base/resultado.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zafo {

struct FioDeFundo {
    std::string_view alvo;          // onde uma falha inesperada é registrada
    std::string nome;               // "{nome}: falha inesperada" e o erro ao subir
    std::function<void()> trabalho; // nenhuma exceção sai dele: vai por `guardar`
};

// Sobe uma thread solta que roda o trabalho. Erro: o texto do sistema.
Resultado<void, std::string> lancar_fio(FioDeFundo fio);

// Como uma thread sobe: `lancar_fio`; outro nos testes.
using Lancador = std::function<Resultado<void, std::string>(FioDeFundo)>;

// Sobe todas, e nenhuma começa o trabalho antes de todas terem subido: se uma
// não sobe, as que subiram saem sem tocar em nada, e quem chamou pode desmontar
// o que elas usariam. Erro: "não consegui criar a thread de {nome}: {texto}".
Resultado<void, std::string> iniciar_fios(std::vector<FioDeFundo> fios,
                                          const Lancador& lancar = lancar_fio);

} // namespace zafo

#pragma once

// O erro do sistema operacional: o código e o texto, feito uma vez onde a
// falha aconteceu ("descrição (os error N)").
#include <string>

namespace zafo::plataforma {

// Texto de um erro do sistema no formato "descrição (os error N)".
std::string texto_erro_sistema(int codigo);

// O mesmo para o errno atual.
std::string texto_ultimo_erro();

struct ErroSistema {
    int codigo = 0;
    std::string texto;

    static ErroSistema de(int codigo) { return {codigo, texto_erro_sistema(codigo)}; }
    // "Não existe" (ENOENT ou o equivalente do sistema).
    bool nao_existe() const;
    bool operator==(const ErroSistema&) const = default;
};

} // namespace zafo::plataforma

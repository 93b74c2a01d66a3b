#pragma once

// O registro de erro de toda chamada ao backend: código para a página
// decidir, mensagem para o usuário ler.
#include "base/json.hpp"

#include <nlohmann/json.hpp>
#include <string>

namespace zafo::api {

struct ErroApi {
    std::string codigo;
    std::string mensagem;

    Json json() const {
        Json j;
        j["codigo"] = codigo;
        j["mensagem"] = mensagem;
        return j;
    }
    bool operator==(const ErroApi&) const = default;
};

namespace erros {
inline ErroApi sem_internet() {
    return {"sem_internet", "Sem conexão com a internet. Confira a rede da loja e tente de novo."};
}
inline ErroApi muitas_tentativas() {
    return {"muitas_tentativas", "Muitas tentativas seguidas. Espere um minuto e tente de novo."};
}
inline ErroApi recusado() {
    return {"recusado", "O servidor recusou o pedido. Tente de novo."};
}
inline ErroApi interno() {
    return {"interno", "Algo deu errado no servidor. Tente de novo em alguns minutos."};
}
} // namespace erros

} // namespace zafo::api

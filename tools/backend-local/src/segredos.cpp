/*
 * Returns the named secret, creating a random one the first time it is asked for.
 */
#include "segredos.hpp"

#include "cripto.hpp"

namespace zafo::backend {

Resultado<std::string> obter_segredo(Banco& banco, const std::string& nome) {
    auto trava = banco.travar();
    // A new value is made on every call; INSERT OR IGNORE keeps only the first one stored, and the
    // read below returns that stored value.
    auto novo = cripto::bytes_aleatorios(32);
    auto inserir = banco.preparar("INSERT OR IGNORE INTO segredos(nome, valor) VALUES(?, ?)");
    if (!inserir) {
        return inserir.erro();
    }
    inserir->texto(1, nome).texto(2, cripto::hex(novo.data(), novo.size()));
    if (auto r = inserir->executar(); !r) {
        return r.erro();
    }
    auto ler = banco.preparar("SELECT valor FROM segredos WHERE nome = ?");
    if (!ler) {
        return ler.erro();
    }
    ler->texto(1, nome);
    auto linha = ler->passo();
    if (!linha) {
        return linha.erro();
    }
    // passo() giving false means no row matched the name.
    if (!linha.valor()) {
        return Erro{"segredo " + nome + " sumiu do banco"};
    }
    return ler->coluna_texto(0);
}

} // namespace zafo::backend

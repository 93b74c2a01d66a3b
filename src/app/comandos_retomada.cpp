#include "app/comandos_retomada.hpp"

#include "ativacao/ativacao.hpp"
#include "base/log.hpp"
#include "estado/retomada.hpp"

#include <atomic>
#include <memory>

namespace zafo {

using ponte::Resposta;

namespace {

struct Retomada {
    explicit Retomada(const std::filesystem::path& pasta) : arquivos(pasta) {}
    retomada::Arquivos arquivos;
    // A página grava a cada segundo: uma falha que se repete vai ao log uma vez.
    std::atomic<bool> falhando{false};
};

Resposta depois_de_gravar(Retomada& r, const Resultado<void, std::string>& feito) {
    if (feito) {
        r.falhando = false;
        return Resposta::ok(nullptr);
    }
    if (!r.falhando.exchange(true)) {
        log::alvo(log::ALVO_LIB)
            ->warn("não consegui guardar onde a rádio estava: {}", feito.erro());
    }
    return Resposta::recusa(std::string("Não consegui guardar onde a rádio estava."));
}

} // namespace

ponte::Conferir conferir_retomada() {
    return [](const Json& v) -> std::optional<std::string> {
        if (v.is_null()) {
            return std::nullopt;
        }
        // Como nos outros argumentos, as chaves que o registro não tem (um
        // `estado` de antes, por exemplo) não contam.
        auto r = retomada::registro_de_json(v);
        if (!r) {
            return r.erro();
        }
        return std::nullopt;
    };
}

void registrar_comandos_retomada(ponte::Catalogo& catalogo, const EstadoApp& estado) {
    auto r = std::make_shared<Retomada>(estado.pasta_dados);
    catalogo.registrar("guardar_retomada", [r](const Json& args) {
        const Json& v = args["retomada"];
        if (v.is_null()) {
            return depois_de_gravar(*r, r->arquivos.apagar());
        }
        // Já conferido pela ponte: a leitura não falha aqui.
        auto registro = retomada::registro_de_json(v);
        if (!registro) {
            return Resposta::recusa(registro.erro());
        }
        return depois_de_gravar(*r, r->arquivos.guardar(registro.valor()));
    });
    // Só o que é da rádio ativada agora: o registro de outra rádio (saiu e
    // entrou em outra) não é retomado.
    catalogo.registrar("ler_retomada", [r, &estado](const Json&) {
        Json resposta;
        resposta["radio_id"] = nullptr;
        resposta["registro"] = nullptr;
        auto ativacao = ativacao::ler_ativacao(estado.cofre());
        if (!ativacao) {
            return Resposta::ok(std::move(resposta));
        }
        const auto& radio = ativacao.valor().radio_id;
        auto guardado = r->arquivos.ler(radio);
        resposta["radio_id"] = radio;
        if (guardado) {
            resposta["registro"] = retomada::registro_para_json(*guardado);
        }
        return Resposta::ok(std::move(resposta));
    });
}

} // namespace zafo

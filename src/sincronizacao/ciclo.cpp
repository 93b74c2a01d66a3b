/*
 * Runs one synchronization cycle against the backend. passo asks app-sync for the published
 * version, stores a new manifest as pending, downloads missing tracks and promotes a complete
 * pending manifest to current. executar_ciclo wraps passo with the sincronizando lock, heartbeat
 * and queue sending, memory release, the sync-resultado event and a log line. The cofre keeps two
 * manifest entries, ENTRADA_MANIFESTO and ENTRADA_PENDENTE. A pending manifest replaces the
 * current one only after all its usable tracks are stored and the disk is synced.
 */
#include "sincronizacao/ciclo.hpp"

#include "ativacao/ativacao.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/ocupacao.hpp"
#include "estado/estado_app.hpp"
#include "historico/envio.hpp"
#include "historico/heartbeat.hpp"
#include "plataforma/memoria.hpp"
#include "sincronizacao/download.hpp"
#include "sincronizacao/faixas_utilizaveis.hpp"
#include "sincronizacao/leitura_local.hpp"
#include "sincronizacao/limpeza.hpp"

#include <chrono>
#include <set>
#include <utility>

namespace zafo::sincronizacao {
namespace {

// Gives the lowercase text for the JSON situacao field; nome_situacao gives the enum spelling for
// the log line.
const char* texto_situacao(SituacaoSync s) {
    switch (s) {
    case SituacaoSync::Baixando:
        return "baixando";
    case SituacaoSync::SemPublicacao:
        return "sem_publicacao";
    case SituacaoSync::Ok:
        break;
    }
    return "ok";
}

const char* nome_situacao(SituacaoSync s) {
    switch (s) {
    case SituacaoSync::Baixando:
        return "Baixando";
    case SituacaoSync::SemPublicacao:
        return "SemPublicacao";
    case SituacaoSync::Ok:
        break;
    }
    return "Ok";
}

// Formats an optional for the log: 7 becomes Some(7), and an empty value becomes None.
std::string opcional(const std::optional<std::int64_t>& v) {
    return v ? "Some(" + std::to_string(*v) + ")" : std::string("None");
}

api::ErroApi erro_nao_ativado() {
    return {"nao_ativado", "Este computador ainda não foi ativado."};
}

// Checks the app-sync reply before passo reads it. resultado must equal ok, versao_publicada must
// be a 64-bit integer, and sha256_manifesto, when present, must be text or null. These checks let
// passo call get<int64_t> directly and test sha256_manifesto only with is_string.
Resultado<Json, std::string> ler_resposta_sync(const Json& j) {
    if (!j.is_object() || !j.contains("resultado") || j["resultado"] != "ok") {
        return falha(std::string("resposta de app-sync sem resultado ok"));
    }
    if (!j.contains("versao_publicada") || !json::inteiro_64(j["versao_publicada"])) {
        return falha(std::string("versao_publicada ausente ou não inteira"));
    }
    if (j.contains("sha256_manifesto") && !j["sha256_manifesto"].is_null() &&
        !j["sha256_manifesto"].is_string()) {
        return falha(std::string("sha256_manifesto deve ser texto ou null"));
    }
    return j;
}

// Grava um registro de manifesto; falha vira o erro `cofre` com a linha de registro.
Resultado<void, api::ErroApi> guardar(const cofre::Cofre& cofre, std::string_view nome,
                                      const cofre::ManifestoLocal& m) {
    // The manifest is stored as serialized JSON under nome. A failure is logged with the cofre's
    // text but reported to callers only as the generic erro_cofre_sync.
    if (auto r = cofre.gravar(nome, para_json(m).dump()); !r) {
        log::alvo(log::ALVO_SINCRONIZACAO)
            ->error("não consegui gravar {} no cofre: {}", nome, r.erro().texto());
        return falha(erro_cofre_sync());
    }
    return {};
}

// An empty optional yields an empty set.
std::set<std::string> ids_de(const std::optional<cofre::ManifestoLocal>& m) {
    std::set<std::string> ids;
    if (m) {
        for (const auto& f : faixas_utilizaveis(m->manifesto)) {
            ids.insert(f.id);
        }
    }
    return ids;
}

// Baixa o pendente e promove quando completo. Devolve o erro que encerra o passo, se houver.
Resultado<void, api::ErroApi>
avancar_pendente(const EstadoApp& estado, const ContextoSync& contexto, const std::string& token,
                 std::optional<cofre::ManifestoLocal>& atual,
                 std::optional<cofre::ManifestoLocal>& pendente, ResultadoSync& resultado) {
    auto cofre = estado.cofre();
    auto log = log::alvo(log::ALVO_SINCRONIZACAO);
    // Precondition: pendente holds a value. A pending manifest with the same version as the
    // current one is dropped without downloading anything.
    if (atual && pendente->versao == atual->versao) {
        (void)cofre.apagar(cofre::ENTRADA_PENDENTE); // se falhar, o próximo ciclo tenta de novo
        pendente.reset();
        return {};
    }
    FimDownload fim = baixar_faixas(estado, contexto, token, pendente->manifesto);
    resultado.faltam = fim.faltam;
    std::size_t utilizaveis = faixas_utilizaveis(pendente->manifesto).size();
    // Promotion needs every usable track stored and at least one usable track. A manifest with no
    // usable tracks stays pending, so the situation remains Baixando.
    if (fim.faltam == 0 && utilizaveis > 0) {
        // As faixas foram gravadas sem esperar o disco; a promoção espera.
        if (auto r = cofre.sincronizar_disco(); !r) {
            log->error("não consegui gravar {} no cofre: {}", cofre::ENTRADA_MANIFESTO,
                       r.erro().texto());
            // Returning here leaves both manifest entries untouched, so the next cycle retries the
            // promotion.
            return falha(erro_cofre_sync());
        }
        if (auto r = guardar(cofre, cofre::ENTRADA_MANIFESTO, *pendente); !r) {
            return r;
        }
        (void)cofre.apagar(cofre::ENTRADA_PENDENTE); // se falhar, o próximo ciclo tenta de novo
        log->info("rádio atualizada para a versão {} ({} faixas)", pendente->versao, utilizaveis);
        // std::exchange moves the pending manifest into atual and empties pendente, so the ids
        // later kept in the cofre come only from this version.
        atual = std::exchange(pendente, std::nullopt);
        resultado.trocou = true;
    }
    // A sem_internet download error does not fail the step: it succeeds, faltam counts what is
    // still missing, and the next cycle resumes. Any other error is returned, possibly after a
    // promotion above has already happened.
    if (fim.erro && fim.erro->codigo != "sem_internet") {
        return falha(*fim.erro);
    }
    if (fim.erro) {
        log->warn("download interrompido; faltam {} faixas", fim.faltam);
    }
    return {};
}

// Faixas da versão atual que sumiram ou ficaram curtas (queda de energia,
// faixa estragada apagada pela leitura) voltam pelo mesmo download.
Resultado<void, api::ErroApi> completar_atual(const EstadoApp& estado, const ContextoSync& contexto,
                                              const std::string& token,
                                              const cofre::ManifestoLocal& atual,
                                              ResultadoSync& resultado) {
    // When every usable track of the current version is stored, this returns early with no network
    // call.
    if (contar_faltando(estado.cofre(), atual.manifesto) == 0) {
        return {};
    }
    FimDownload fim = baixar_faixas(estado, contexto, token, atual.manifesto);
    resultado.faltam = fim.faltam;
    if (fim.erro && fim.erro->codigo != "sem_internet") {
        return falha(*fim.erro);
    }
    if (fim.erro) {
        log::alvo(log::ALVO_SINCRONIZACAO)
            ->warn("download interrompido; faltam {} faixas", fim.faltam);
    }
    return {};
}

Resultado<ResultadoSync, api::ErroApi> passo(const EstadoApp& estado, const ContextoSync& contexto,
                                             std::int64_t em_ms) {
    auto cofre = estado.cofre();
    // Without an activation the cycle stops before any network call with nao_ativado, which
    // executar_ciclo neither reports to the server nor logs.
    auto ativacao = ativacao::ler_ativacao(cofre);
    if (!ativacao) {
        return falha(erro_nao_ativado());
    }
    auto atual = cofre::ler_manifesto_guardado(cofre, cofre::ENTRADA_MANIFESTO);
    auto pendente = cofre::ler_manifesto_guardado(cofre, cofre::ENTRADA_PENDENTE);

    Json pedido;
    // versao_local reports the pending version when there is one, so the server sees the version
    // being downloaded rather than the one playing. With neither manifest it is null.
    const auto& local = pendente ? pendente : atual;
    pedido["versao_local"] = local ? Json(local->versao) : Json(nullptr);
    pedido["versao_app"] = estado.versao_app;
    auto resposta = api::chamar_funcao(*estado.cliente, contexto.config, "app-sync",
                                       ativacao->token, pedido, ler_resposta_sync);
    if (!resposta) {
        const auto& codigo = resposta.erro().codigo;
        // These two codes erase the activation so the app goes back to activation; the error is
        // still returned to the caller.
        if (codigo == "token_invalido" || codigo == "revogado") {
            log::alvo(log::ALVO_SINCRONIZACAO)
                ->warn("servidor desligou este computador ({}); voltando à ativação", codigo);
            ativacao::apagar_ativacao(cofre);
        }
        return falha(resposta.erro());
    }
    const Json& sync = resposta.valor();
    // The published version is written into the activation record before any manifest work.
    // Failing to store it ends the cycle with the cofre error.
    ativacao->versao_publicada = sync["versao_publicada"].get<std::int64_t>();
    if (!ativacao::gravar_ativacao(cofre, *ativacao)) {
        return falha(erro_cofre_sync());
    }

    const std::int64_t publicada = ativacao->versao_publicada;
    auto doc = sync.find("manifesto");
    // A manifest is taken only when the reply carries a non-null one and its version differs from
    // the current one, or there is no current one. It replaces any earlier pending manifest in the
    // cofre and in memory. Example: with current 4 and published 5, a pending 5 is stored; with
    // published 4, nothing is stored.
    if (doc != sync.end() && !doc->is_null() && (!atual || publicada != atual->versao)) {
        std::optional<std::string> sha;
        if (sync.contains("sha256_manifesto") && sync["sha256_manifesto"].is_string()) {
            sha = sync["sha256_manifesto"].get<std::string>();
        }
        cofre::ManifestoLocal novo{publicada, sha, em_ms, *doc};
        if (auto r = guardar(cofre, cofre::ENTRADA_PENDENTE, novo); !r) {
            return falha(r.erro());
        }
        pendente = std::move(novo);
    }

    ResultadoSync resultado;
    resultado.em_ms = em_ms;
    resultado.versao_publicada = publicada;
    // Only one download path runs per step: a pending manifest is advanced, otherwise the current
    // one is repaired.
    if (pendente) {
        if (auto r =
                avancar_pendente(estado, contexto, ativacao->token, atual, pendente, resultado);
            !r) {
            return falha(r.erro());
        }
    } else if (atual) {
        if (auto r = completar_atual(estado, contexto, ativacao->token, *atual, resultado); !r) {
            return falha(r.erro());
        }
    }
    // Cleanup runs only when a current manifest exists. It keeps the ids of both current and
    // pending manifests, so tracks already downloaded for the pending version survive.
    if (atual) {
        auto manter = ids_de(atual);
        manter.merge(ids_de(pendente));
        manter_cofre(cofre, manter, em_ms);
    }
    resultado.versao_atual = atual ? std::optional(atual->versao) : std::nullopt;
    // SemPublicacao means published version 0 with nothing installed; otherwise any remaining
    // pending manifest means Baixando. Example: published 5, current 4, and pending 5 still
    // missing tracks gives Baixando.
    resultado.situacao = publicada == 0 && !atual ? SituacaoSync::SemPublicacao
                         : pendente               ? SituacaoSync::Baixando
                                                  : SituacaoSync::Ok;
    return resultado;
}

// Heartbeat and queue sending are skipped only when the step failed for lack of activation or
// network, or because the token was rejected. Every success and every other failure still sends
// them.
bool pula_relatorios(const Resultado<ResultadoSync, api::ErroApi>& r) {
    if (r) {
        return false;
    }
    const auto& c = r.erro().codigo;
    return c == "nao_ativado" || c == "sem_internet" || c == "token_invalido" || c == "revogado";
}

} // namespace

Json para_json(const ResultadoSync& r) {
    Json j;
    j["situacao"] = texto_situacao(r.situacao);
    j["versao_atual"] = r.versao_atual ? Json(*r.versao_atual) : Json(nullptr);
    j["versao_publicada"] = r.versao_publicada;
    j["faltam"] = r.faltam;
    j["trocou"] = r.trocou;
    j["em_ms"] = r.em_ms;
    return j;
}

std::int64_t agora_ms_sistema() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Resultado<ResultadoSync, api::ErroApi> executar_ciclo(EstadoApp& estado,
                                                      const ContextoSync& contexto) {
    // Taking estado.sincronizando lets one cycle run at a time. A concurrent call returns
    // em_andamento at once, with no event and no log line.
    auto ocupacao = Ocupacao::tomar(estado.sincronizando);
    if (!ocupacao) {
        return falha(api::ErroApi{"em_andamento", "A sincronização já está em andamento."});
    }
    // The timestamp is read once and used for the new pending record, cleanup and the result.
    const std::int64_t em_ms = contexto.agora_ms();
    auto resultado = passo(estado, contexto, em_ms);
    if (!pula_relatorios(resultado)) {
        historico::enviar_heartbeat(estado, contexto.config);
        historico::enviar_fila(estado, contexto.config);
    }
    // The lock is released before the page is told, so a new cycle may already be running when
    // sync-resultado arrives.
    ocupacao.reset();
    // manifesto, respostas e lotes do ciclo já soltos
    plataforma::devolver_memoria_livre();

    Json evento;
    // The event is one flat object: tipo plus either the para_json fields or the error's own JSON.
    evento["tipo"] = resultado ? "ok" : "erro";
    if (resultado) {
        evento.update(para_json(resultado.valor()));
    } else {
        evento.update(resultado.erro().json());
    }
    // A failed emit is only logged; the result is still returned.
    if (!contexto.emitir("sync-resultado", evento)) {
        log::alvo(log::ALVO_SINCRONIZACAO)
            ->warn(
                "não consegui avisar a tela da sincronização: a ponte com a página já foi fechada");
    }
    auto log = log::alvo(log::ALVO_LIB);
    if (resultado) {
        const auto& r = resultado.valor();
        log->info("sincronização: {}, versão {} de {}, faltam {}", nome_situacao(r.situacao),
                  opcional(r.versao_atual), r.versao_publicada, r.faltam);
    } else if (resultado.erro().codigo != "nao_ativado") {
        log->warn("sincronização falhou: {}", resultado.erro().codigo);
    }
    return resultado;
}

} // namespace zafo::sincronizacao

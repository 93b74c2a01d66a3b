/*
 * Finds, downloads, verifies and installs newer versions of the program. `buscar` reads the
 * manifest and returns a version only if it is newer and was not refused on this machine.
 * `verificar` runs from the background loop built by `fio_atualizacao` and picks between doing
 * nothing, installing, or offering the version to the page. `atualizar_agora` installs on demand.
 * `instalar` holds `instalando_` while the package is streamed, checked against its signature,
 * installed after a bounded wait for the sync, and the app restarts.
 */
#include "atualizacao/atualizador.hpp"

#include "atualizacao/minisign.hpp"
#include "atualizacao/versao_recusada.hpp"
#include "base/guarda.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/ocupacao.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/inicio_automatico.hpp"
#include "plataforma/instalador.hpp"

#include <exception>
#include <system_error>
#include <thread>

namespace zafo::atualizacao {
namespace {

std::shared_ptr<spdlog::logger> registro() {
    return log::alvo(log::ALVO_ATUALIZACAO);
}

Json progresso(const std::string& versao, const char* etapa, const Json& porcentagem) {
    Json j;
    j["versao"] = versao;
    j["etapa"] = etapa;
    j["porcentagem"] = porcentagem;
    return j;
}

} // namespace

// Returns an event value only when something changed. Example: with a total of 1000, 257 bytes
// gives 25, and a later 259 still gives 25 and returns nothing. The percentage is capped at 100 if
// more bytes arrive than were announced.
std::optional<Json> proximo_progresso(UltimoProgresso& ultimo, std::uint64_t recebidos,
                                      std::optional<std::uint64_t> total) {
    // A null is returned only while `ultimo` holds a known percentage. The flag is then cleared,
    // so further calls without a total return nothing.
    if (!total) {
        if (!ultimo.conhecido) {
            return std::nullopt;
        }
        ultimo.conhecido = false;
        return Json(nullptr);
    }
    int p = static_cast<int>(std::min<std::uint64_t>(100, recebidos * 100 / *total));
    if (ultimo.conhecido && p == ultimo.porcentagem) {
        return std::nullopt;
    }
    ultimo = {true, p};
    return Json(p);
}

Atualizador::Atualizador(ConfigAtualizacao config, MeiosAtualizacao meios)
    : config_(std::move(config)), meios_(std::move(meios)) {}

// A failed emit only logs a warning; the update work goes on either way.
void Atualizador::avisar(const std::string& evento, const Json& dados) const {
    if (!meios_.emitir(evento, dados)) {
        registro()->warn("não consegui avisar a tela ({}): a ponte com a página já foi fechada",
                         evento);
    }
}

// An empty optional means there is nothing to install, and a failure means the check itself went
// wrong. Callers rely on this to tell an up-to-date program from a failed check.
Resultado<std::optional<ManifestoAtualizacao>, std::string> Atualizador::buscar() const {
    // Sem saber qual versão roda, nenhuma é "mais nova": não se instala nada.
    auto atual = ler_versao(config_.versao_app);
    if (!atual) {
        return falha("a versão em uso \"" + config_.versao_app +
                     "\" não é uma versão semântica: " + atual.erro());
    }
    if (!endereco_aceito(config_.url_manifesto, config_.http_local)) {
        return falha("endereço do manifesto não aceito (só https): " + config_.url_manifesto);
    }
    api::PedidoHttp pedido;
    pedido.metodo = "GET";
    pedido.url = config_.url_manifesto;
    // HTTPS is required unless http_local is set, the same switch that the address check receives.
    pedido.so_https = !config_.http_local;
    auto resposta = meios_.cliente->enviar(pedido);
    if (!resposta) {
        return falha(resposta.erro().texto);
    }
    if (resposta.valor().status < 200 || resposta.valor().status > 299) {
        return falha("o manifesto de atualização respondeu " +
                     std::to_string(resposta.valor().status));
    }
    auto m = ler_manifesto_atualizacao(resposta.valor().corpo, config_.alvo, config_.http_local);
    if (!m) {
        return falha(m.erro());
    }
    // Written as "not greater", so a manifest with an equal or older version yields nothing and
    // never causes a downgrade.
    if (!(m.valor().versao_lida > atual.valor())) {
        return std::optional<ManifestoAtualizacao>();
    }
    // The refused version is kept in the folder that holds the postponement file. It matches the
    // manifest by exact text, or by equal parsed version when the stored text parses.
    if (auto recusada = versao_recusada(config_.caminho_adiamento.parent_path())) {
        auto lida = ler_versao(*recusada);
        if (*recusada == m.valor().versao || (lida && lida.valor() == m.valor().versao_lida)) {
            registro()->info("a versão {} foi recusada nesta máquina; espero uma mais nova",
                             m.valor().versao);
            return std::optional<ManifestoAtualizacao>();
        }
    }
    return std::optional<ManifestoAtualizacao>(std::move(m.valor()));
}

// Returns at once while an installation holds `instalando_`. Errors here are only logged, and the
// page hears nothing.
void Atualizador::verificar(bool primeira) {
    if (instalando_.load()) {
        return;
    }
    auto m = buscar();
    if (!m) {
        registro()->warn("não consegui conferir a atualização: {}", m.erro());
        return;
    }
    if (!m.valor()) {
        return;
    }
    const ManifestoAtualizacao& nova = *m.valor();
    registro()->info("versão nova encontrada: {}", nova.versao);
    Adiamento adiamento = adiamento_guardado();
    const std::int64_t agora = meios_.agora_s();
    // The decision uses the local day and hour taken from the injected clock, plus whether this is
    // the first check since start.
    switch (decidir(adiamento, nova.versao, dia_local(agora), hora_local(agora), primeira)) {
    case Decisao::Nada:
        return;
    case Decisao::Instalar:
        instalar(nova);
        return;
    case Decisao::Oferecer:
        // Recording the version as pending lets a later `adiar` know which version to postpone.
        versao_pendente_.gravar(nova.versao);
        avisar("atualizacao-disponivel", nova.versao);
        return;
    }
}

void Atualizador::atualizar_agora() {
    meios_.em_fundo([this] { tarefa_atualizar_agora(); });
}

// Unlike `verificar`, an up-to-date answer clears the pending version and tells the page, and
// every error reaches the page through `falhou`.
void Atualizador::tarefa_atualizar_agora() {
    // Nada escapa da tarefa: um erro inesperado chega à página como os outros.
    try {
        auto m = buscar();
        if (!m) {
            falhou(m.erro());
            return;
        }
        if (!m.valor()) {
            versao_pendente_.gravar(std::nullopt);
            avisar("atualizacao-em-dia", nullptr);
            return;
        }
        instalar(*m.valor());
    } catch (const std::exception& e) {
        falhou(std::string("erro inesperado: ") + e.what());
    } catch (...) {
        falhou("erro inesperado");
    }
}

// Postpones whichever version is pending; with none pending, an empty string goes to
// `adiar_versao`. The pending version is cleared and the message is built from the new
// postponement even when saving the file failed.
std::string Atualizador::adiar() {
    std::string pendente = versao_pendente_.ler().value_or("");
    Adiamento novo = adiar_versao(adiamento_guardado(), pendente, dia_local(meios_.agora_s()));
    auto pasta = config_.caminho_adiamento.parent_path();
    auto gravado = plataforma::criar_pastas(pasta);
    if (gravado) {
        gravado = plataforma::substituir_arquivo(config_.caminho_adiamento, para_texto(novo), true);
    }
    if (!gravado) {
        registro()->warn("não consegui guardar o adiamento: {}", gravado.erro().texto);
    }
    versao_pendente_.gravar(std::nullopt);
    return mensagem_adiamento(novo);
}

// A file that is missing or cannot be read gives a default Adiamento.
Adiamento Atualizador::adiamento_guardado() const {
    auto texto = plataforma::ler_arquivo(config_.caminho_adiamento);
    return texto ? ler_adiamento(texto.valor()) : Adiamento{};
}

void Atualizador::falhou(const std::string& erro) const {
    registro()->warn("não consegui atualizar: {}", erro);
    avisar("atualizacao-erro", TEXTO_ERRO);
}

void Atualizador::instalar(const ManifestoAtualizacao& m) {
    // Taking the flag fails while it is held, so `verificar` and `atualizar_agora` can never run
    // two installations at once.
    auto ocupacao = Ocupacao::tomar(instalando_);
    if (!ocupacao) {
        return; // outra instalação já corre
    }
    // A versão fica pendente: um "Agora não" depois de uma falha adia esta
    // versão, também quando a instalação foi automática.
    versao_pendente_.gravar(m.versao);
    std::string erro;
    try {
        registro()->info("instalando a versão {}", m.versao);
        if (meios_.trazer_para_frente) {
            meios_.trazer_para_frente();
        }
        avisar("atualizacao-progresso", progresso(m.versao, "baixando", 0));
        if (auto r = baixar_conferir_trocar(m); !r) {
            erro = r.erro();
        }
    } catch (const std::exception& e) {
        erro = std::string("erro inesperado: ") + e.what();
    } catch (...) {
        erro = "erro inesperado";
    }
    // The partial package is deleted and the flag released before the error is reported, so a new
    // attempt started after the error event is not refused as already running.
    if (!erro.empty()) {
        std::error_code ignorado;
        std::filesystem::remove(config_.pacote, ignorado); // nunca fica meio pacote
        ocupacao.reset();
        falhou(erro);
    }
}

// The steps run in a fixed order: create the package file, download it, check its signature, then
// wait for the sync, install and restart. The check comes before the wait, so a bad package never
// holds up the sync.
Resultado<void, std::string> Atualizador::baixar_conferir_trocar(const ManifestoAtualizacao& m) {
    auto pacote = plataforma::PacoteBaixado::criar(config_.pacote);
    if (!pacote) {
        return falha(pacote.erro());
    }
    if (auto r = baixar(m, pacote.valor()); !r) {
        return r;
    }
    avisar("atualizacao-progresso", progresso(m.versao, "instalando", 100));
    if (auto r = conferir_pacote(m, pacote.valor()); !r) {
        return r;
    }
    // The returned guard lives until this function returns, so no new sync starts while the files
    // are replaced. An empty guard, after a timeout or with no hook, does not stop the install.
    auto sync = esperar_sync();
    if (auto r = meios_.instalar(pacote.valor(), m.versao); !r) {
        return r;
    }
    // A troca voltou sem encerrar o programa: o recomeço fica por nossa conta.
    registro()->info("versão {} instalada; reabrindo o app", m.versao);
    return meios_.recomecar();
}

// A assinatura confere sobre os bytes lidos do próprio arquivo baixado, e o
// comentário assinado diz esta versão e esta plataforma.
Resultado<void, std::string> Atualizador::conferir_pacote(const ManifestoAtualizacao& m,
                                                          plataforma::PacoteBaixado& pacote) const {
    auto chave = ler_chave_publica(config_.chave_publica);
    if (!chave) {
        return falha("chave pública de atualização inválida: " + chave.erro());
    }
    auto assinatura = ler_assinatura(m.assinatura);
    if (!assinatura) {
        return falha("assinatura do pacote inválida: " + assinatura.erro());
    }
    auto bytes = pacote.gravar_e_ler();
    if (!bytes) {
        return falha(bytes.erro());
    }
    if (auto r = conferir(chave.valor(), assinatura.valor(), bytes.valor()); !r) {
        return r;
    }
    // The signed comment must match this manifest's version and target, so a validly signed
    // package made for another version or platform is refused.
    const std::string esperado = comentario_esperado(m.versao, config_.alvo);
    if (assinatura.valor().comentario_confiavel != esperado) {
        return falha("o pacote assinado diz \"" + assinatura.valor().comentario_confiavel +
                     "\", e esta instalação espera \"" + esperado + "\"");
    }
    return {};
}

std::optional<Ocupacao> Atualizador::esperar_sync() const {
    // With no hook configured there is nothing to wait for. A timeout is logged and also returns
    // an empty optional.
    if (!meios_.segurar_sync) {
        return std::nullopt;
    }
    auto sync = meios_.segurar_sync(config_.limite_espera_sync);
    if (!sync) {
        registro()->warn(
            "a sincronização não terminou em {} s; troco a versão assim mesmo",
            std::chrono::duration_cast<std::chrono::seconds>(config_.limite_espera_sync).count());
    }
    return sync;
}

// Errors found inside the callbacks are stored in `motivo`, and returning false stops the
// transfer. `motivo` is checked before the client's result, so its more specific reason is
// reported instead of the generic error from the stopped transfer.
Resultado<void, std::string> Atualizador::baixar(const ManifestoAtualizacao& m,
                                                 plataforma::PacoteBaixado& pacote) {
    std::optional<std::string> motivo;
    std::optional<std::uint64_t> total;
    std::uint64_t recebidos = 0;
    UltimoProgresso ultimo;
    api::ClienteHttp::Recepcao recepcao;
    recepcao.so_https = !config_.http_local;
    recepcao.ao_comecar = [&](long status, long long tamanho) {
        if (status < 200 || status > 299) {
            motivo = "Download request failed with status: " + std::to_string(status);
            return false;
        }
        // A size of zero or less counts as unknown, so `total` stays empty and progress is
        // reported as null instead of a percentage.
        if (tamanho > 0) {
            total = static_cast<std::uint64_t>(tamanho);
        }
        if (total && *total > LIMITE_PACOTE) {
            motivo = "pacote grande demais: " + std::to_string(*total) + " bytes";
            return false;
        }
        return true;
    };
    recepcao.ao_receber = [&](const char* dados, std::size_t n) {
        recebidos += n;
        // The running count is checked too, because the announced size may be missing or smaller
        // than what actually arrives.
        if (recebidos > LIMITE_PACOTE) {
            motivo = "pacote grande demais: mais de " + std::to_string(LIMITE_PACOTE) + " bytes";
            return false;
        }
        if (auto r = pacote.escrever(std::string_view(dados, n)); !r) {
            motivo = r.erro();
            return false;
        }
        if (auto p = proximo_progresso(ultimo, recebidos, total)) {
            avisar("atualizacao-progresso", progresso(m.versao, "baixando", *p));
        }
        return true;
    };
    auto r = meios_.cliente->baixar(m.url, LIMITE_DOWNLOAD, recepcao, config_.limite_parado);
    if (motivo) {
        return falha(*motivo);
    }
    if (!r) {
        return falha(r.erro().texto);
    }
    return {};
}

std::optional<FioDeFundo> fio_atualizacao(Atualizador& atualizador,
                                          std::chrono::milliseconds espera_inicial,
                                          std::chrono::milliseconds intervalo) {
    // Returns no thread when the executable does not update itself. The loop captures the
    // Atualizador by reference, so the Atualizador must outlive the thread.
    if (!plataforma::atualiza_sozinho(plataforma::executavel_atual())) {
        registro()->info("atualizações pelo gerenciador de pacotes");
        return std::nullopt;
    }
    return FioDeFundo{log::ALVO_ATUALIZACAO, "atualização",
                      [&atualizador, espera_inicial, intervalo] {
                          std::this_thread::sleep_for(espera_inicial);
                          // The loop never ends. `primeira` is true only for the first check after
                          // the initial wait, and each check is wrapped in `guardar` under the
                          // update log target.
                          for (bool primeira = true;; primeira = false) {
                              guardar(log::ALVO_ATUALIZACAO, "verificação de atualização",
                                      [&] { atualizador.verificar(primeira); });
                              std::this_thread::sleep_for(intervalo);
                          }
                      }};
}

} // namespace zafo::atualizacao

/*
 * Runs passes of volume measurement on a background thread. Each pass loads the stored measures
 * once, lists the vault, takes the track names without a measure, and measures them one by one,
 * serving priority requests from the page first. It writes the entry every `MEDIDAS_POR_GRAVACAO`
 * tracks and again at the end. `trava_` guards the measures, the priority queue, the pending count
 * and the flags, and it is released while a track is read and decoded, so `consultar`, `priorizar`
 * and `ganho_da_faixa` can run meanwhile. Between passes the thread sleeps on `sinal_` until
 * `avisar` or `priorizar` wakes it, or until `ESPERA_SEM_AVISO` runs out.
 */
#include "intensidade/medidor.hpp"

#include "base/guarda.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/texto.hpp"
#include "intensidade/ganho.hpp"
#include "intensidade/medicao.hpp"
#include "plataforma/prioridade.hpp"

#include <algorithm>
#include <cmath>

namespace zafo::intensidade {
namespace {

// Baixadas (UUID) ou importadas (SHA-256 dos bytes): as outras entradas são
// registros, não som.
bool nome_de_faixa(std::string_view nome) {
    return texto::forma_uuid(nome) || texto::forma_sha256(nome);
}

// A decode failure gives `Ilegivel` with its text, a non-finite loudness or peak gives
// `Silenciosa`, and anything else is stored as measured with its silences.
ItemMedida examinar(std::string_view bytes) {
    auto medida = medir_opus(bytes);
    if (!medida) {
        return {ItemMedida::Situacao::Ilegivel, 0.0, 0.0, medida.erro(), {}};
    }
    if (!std::isfinite(medida->lufs) || !std::isfinite(medida->pico_dbtp)) {
        return {ItemMedida::Situacao::Silenciosa, 0.0, 0.0, {}, {}};
    }
    return {ItemMedida::Situacao::Medida,
            medida->lufs,
            medida->pico_dbtp,
            {},
            std::move(medida->silencios)};
}

void registrar_sem_ajuste(std::string_view id, const ItemMedida& item) {
    auto log = log::alvo(ALVO_LOG);
    if (item.situacao == ItemMedida::Situacao::Silenciosa) {
        log->warn("faixa {} silenciosa: volume sem medida, toca sem ajuste", id);
    } else if (item.situacao == ItemMedida::Situacao::Ilegivel) {
        log->warn("faixa {} não se decodifica ({}): volume sem medida, toca sem ajuste", id,
                  item.erro);
    }
}

} // namespace

std::size_t Medidor::medir_pendentes() {
    auto log = log::alvo(ALVO_LOG);
    {
        std::lock_guard guarda(trava_);
        // The stored entry is read only in the first pass; later passes trust `medidas_`.
        if (!carregado_) {
            medidas_ = ler_medidas(cofre_);
            // Uma entrada ilegível não bate com nada: a primeira gravação a troca.
            gravado_ = medidas_.empty() ? std::string() : medidas_para_texto(medidas_);
            carregado_ = true;
        }
    }
    auto lista = cofre::listar_arquivos(cofre_.pasta());
    if (!lista) {
        log->warn("não consegui listar o cofre para medir o volume: {}", lista.erro());
        // With no listing nothing is measured or written in this pass; the next wake-up tries
        // again.
        return 0;
    }
    std::vector<std::string> presentes;
    std::vector<std::string> pendentes;
    for (auto& nome : lista.valor()) {
        if (!nome_de_faixa(nome)) {
            continue;
        }
        {
            std::lock_guard guarda(trava_);
            // `pendentes` is a snapshot, so a track measured after this check is caught again in
            // `proxima_faixa`.
            if (!medidas_.count(nome)) {
                pendentes.push_back(nome);
            }
        }
        presentes.push_back(std::move(nome));
    }
    // Both lists must be sorted for the `binary_search` and `lower_bound` calls below and in
    // `gravar`.
    std::sort(presentes.begin(), presentes.end());
    std::sort(pendentes.begin(), pendentes.end());
    {
        std::lock_guard guarda(trava_);
        pendentes_ = pendentes.size();
    }
    std::size_t desde_gravacao = 0;
    std::size_t examinadas = 0;
    std::size_t seguinte = 0;
    while (auto id = proxima_faixa(pendentes, seguinte)) {
        auto bytes = cofre_.ler(*id);
        // An I/O error stores no item, so the track is not counted as examined. Any other read
        // error is stored as `Ilegivel` and is not read again.
        if (!bytes && bytes.erro().tipo == cofre::ErroCofre::Tipo::Io) {
            continue; // apagada no meio da passada (limpeza, queda): nada a medir
        }
        ItemMedida item =
            bytes ? examinar(bytes.valor())
                  : ItemMedida{ItemMedida::Situacao::Ilegivel, 0.0, 0.0, bytes.erro().texto(), {}};
        registrar_sem_ajuste(*id, item);
        guardar_medida(*id, std::move(item),
                       std::binary_search(pendentes.begin(), pendentes.end(), *id));
        // Pedida pela página depois da listagem: sem entrar nas presentes, a
        // gravação a tiraria das medidas.
        if (auto pos = std::lower_bound(presentes.begin(), presentes.end(), *id);
            pos == presentes.end() || *pos != *id) {
            presentes.insert(pos, *id);
        }
        ++examinadas;
        // The write inside the loop bounds what a crash can lose.
        if (++desde_gravacao >= MEDIDAS_POR_GRAVACAO) {
            gravar(presentes);
            desde_gravacao = 0;
        }
    }
    // Written even when nothing was examined, so tracks gone from the vault leave the entry;
    // `gravar` skips the write if the text did not change.
    gravar(presentes);
    if (examinadas > 0) {
        log->info("volume medido em {} faixas", examinadas);
    }
    return examinadas;
}

std::optional<std::string> Medidor::proxima_faixa(const std::vector<std::string>& pendentes,
                                                  std::size_t& seguinte) {
    // Queued tracks already measured, for example reached earlier in this pass, are dropped from
    // the queue without being returned.
    std::lock_guard guarda(trava_);
    while (!a_frente_.empty()) {
        std::string id = std::move(a_frente_.front());
        a_frente_.pop_front();
        if (!medidas_.count(id)) {
            return id;
        }
    }
    // `seguinte` also moves past tracks skipped here, so each one is looked at only once per pass.
    while (seguinte < pendentes.size()) {
        const auto& id = pendentes[seguinte++];
        if (!medidas_.count(id)) {
            return id;
        }
    }
    return std::nullopt;
}

void Medidor::guardar_medida(const std::string& id, ItemMedida item, bool da_passada) {
    std::lock_guard guarda(trava_);
    medidas_[id] = std::move(item);
    // A track taken from the queue that was also in the pass list still reduces the count, and the
    // count never wraps below zero.
    if (da_passada && pendentes_ > 0) {
        --pendentes_;
    }
}

// Só as faixas que ainda estão no cofre ficam na entrada; a entrada só é
// regravada quando muda.
void Medidor::gravar(const std::vector<std::string>& presentes) {
    std::string texto;
    {
        std::lock_guard guarda(trava_);
        // Tracks no longer present are removed from memory as well, not just from the written
        // text.
        std::erase_if(medidas_, [&](const auto& par) {
            return !std::binary_search(presentes.begin(), presentes.end(), par.first);
        });
        texto = medidas_para_texto(medidas_);
    }
    if (texto == gravado_) {
        return;
    }
    // On failure `gravado_` keeps the old text, so the next call tries to write again.
    if (auto r = cofre_.gravar(ENTRADA_INTENSIDADE, texto); !r) {
        log::alvo(ALVO_LOG)->warn("não consegui gravar {} no cofre: {}", ENTRADA_INTENSIDADE,
                                  r.erro().texto());
        return;
    }
    gravado_ = std::move(texto);
}

void Medidor::avisar() {
    {
        // Setting the flag under the lock keeps a notification sent during a pass from being lost:
        // the next wait sees the flag and returns at once.
        std::lock_guard guarda(trava_);
        avisado_ = true;
    }
    sinal_.notify_one();
}

void Medidor::priorizar(const std::vector<std::string>& ids) {
    bool alguma = false;
    {
        std::lock_guard guarda(trava_);
        // De trás para a frente: a primeira pedida fica na frente de todas.
        for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
            if (!nome_de_faixa(*it) || medidas_.count(*it)) {
                continue;
            }
            // An id already in the queue is moved to the front instead of appearing twice. For
            // example, `ids` = [a, b, c] leaves a, b, c at the front; past the limit, the oldest
            // at the back is dropped.
            std::erase(a_frente_, *it);
            a_frente_.push_front(*it);
            if (a_frente_.size() > LIMITE_A_FRENTE) {
                a_frente_.pop_back();
            }
            alguma = true;
        }
        // An earlier notification that has not been consumed stays set even when none of these ids
        // qualify.
        avisado_ = avisado_ || alguma;
    }
    if (alguma) {
        sinal_.notify_one();
    }
}

void Medidor::esperar_aviso() {
    std::unique_lock guarda(trava_);
    // The flag is cleared however the wait ended, whether by notification or by timeout.
    sinal_.wait_for(guarda, ESPERA_SEM_AVISO, [this] { return avisado_; });
    avisado_ = false;
}

FioDeFundo Medidor::fio() {
    return {ALVO_LOG, "medição de volume", [this] {
                // Priority is lowered once for the thread; then each pass is followed by a wait.
                plataforma::baixar_prioridade_da_thread();
                for (;;) {
                    guardar(ALVO_LOG, "medição de volume", [this] { (void)medir_pendentes(); });
                    esperar_aviso();
                }
            }};
}

Json Medidor::consultar(const std::vector<std::string>& ids) const {
    Json faixas = Json::object();
    Json aguardando = Json::array();
    std::lock_guard guarda(trava_);
    for (const auto& id : ids) {
        auto it = medidas_.find(id);
        // Only track-like names without an item are waiting; silent or unreadable tracks appear in
        // neither list.
        if (it == medidas_.end() && nome_de_faixa(id)) {
            aguardando.push_back(id);
        }
        if (it != medidas_.end() && it->second.situacao == ItemMedida::Situacao::Medida) {
            faixas[id] = {{"lufs", it->second.lufs},
                          {"pico_dbtp", it->second.pico_dbtp},
                          {"silencios", silencios_para_json(it->second.silencios)}};
        }
    }
    // `medidas` counts every measured track in memory, not just the requested ones.
    std::size_t medidas = 0;
    for (const auto& [id, item] : medidas_) {
        medidas += item.situacao == ItemMedida::Situacao::Medida;
    }
    return {{"faixas", std::move(faixas)},
            {"aguardando", std::move(aguardando)},
            {"medidas", medidas},
            {"pendentes", pendentes_}};
}

double Medidor::ganho_da_faixa(std::string_view id) const {
    std::lock_guard guarda(trava_);
    auto it = medidas_.find(id);
    // A missing id gives 0 dB; for a stored item the situation is left to `ganho_db`.
    return it == medidas_.end() ? 0.0 : ganho_db(it->second);
}

} // namespace zafo::intensidade

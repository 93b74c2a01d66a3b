#include "sincronizacao/download.hpp"

#include "base/guarda.hpp"
#include "base/hash.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "estado/estado_app.hpp"
#include "sincronizacao/faixas_utilizaveis.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <future>
#include <memory>
#include <unordered_map>

namespace zafo::sincronizacao {
namespace {

Resultado<Json, std::string> ler_resposta_midia(const Json& j) {
    if (!j.is_object() || !j.contains("itens") || !j["itens"].is_array() ||
        !j.contains("negadas") || !j["negadas"].is_array()) {
        return falha(std::string("resposta de midia-urls sem itens ou negadas"));
    }
    for (const auto& item : j["itens"]) {
        bool ok = item.is_object();
        for (const char* campo : {"id", "url", "sha256_opus"}) {
            ok = ok && item.contains(campo) && item[campo].is_string();
        }
        if (!ok) {
            return falha(std::string("item de midia-urls incompleto"));
        }
    }
    for (const auto& id : j["negadas"]) {
        if (!id.is_string()) {
            return falha(std::string("negadas deve ter só textos"));
        }
    }
    return j;
}

bool iguais_sem_caixa(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Uma faixa baixada inteira, com o SHA-256 calculado enquanto chegava.
struct Baixada {
    long status = 0;
    std::string bytes;
    std::string sha256;
};

enum class Desfecho { Conferida, Pulada, SemInternet, Abandonada };

// `parar` interrompe a transferência (com `Interrompido`) assim que der true.
Resultado<Baixada, api::ErroRede> baixar(const api::ClienteHttp& cliente, const std::string& url,
                                         const std::function<bool()>& parar) {
    Baixada baixada;
    Sha256 digest;
    api::ClienteHttp::Recepcao recepcao{
        [&](long status, long long tamanho) {
            baixada.status = status;
            if (status < 200 || status > 299) {
                return false;
            }
            // Reserva o anunciado (com teto) para não realocar durante a cópia.
            constexpr long long TETO = 512ll * 1024 * 1024;
            if (tamanho > 0) {
                baixada.bytes.reserve(static_cast<std::size_t>(std::min(tamanho, TETO)));
            }
            return true;
        },
        [&](const char* dados, std::size_t n) {
            baixada.bytes.append(dados, n);
            digest.somar(dados, n);
            return true;
        },
        [&] { return !parar(); }};
    auto r = cliente.baixar(url, LIMITE_DOWNLOAD, recepcao);
    if (!r && !(r.erro().tipo == api::ErroRede::Tipo::Interrompido && baixada.status != 0)) {
        return falha(r.erro());
    }
    baixada.sha256 = digest.hex();
    return baixada;
}

// Baixa e confere com o SHA-256 do manifesto; os bytes só saem se conferem.
// Abandonada: `parar` pediu o fim no meio do caminho (nada é registrado).
Desfecho baixar_e_conferir(const EstadoApp& estado, const std::string& id, const std::string& url,
                           const std::string& sha_manifesto, const std::function<bool()>& parar,
                           std::string& bytes) {
    auto api_log = log::alvo(log::ALVO_API);
    auto baixada = baixar(*estado.cliente, url, parar);
    if (parar()) {
        return Desfecho::Abandonada;
    }
    if (!baixada) {
        if (baixada.erro().tipo == api::ErroRede::Tipo::CorpoIncompleto) {
            api_log->warn("download interrompido: {}", baixada.erro().texto);
        } else {
            api_log->warn("falha ao baixar faixa: {}", baixada.erro().texto);
        }
        return Desfecho::SemInternet;
    }
    if (baixada->status < 200 || baixada->status > 299) {
        api_log->warn("depósito respondeu {} ao baixar faixa", baixada->status);
        return Desfecho::Pulada;
    }
    if (!iguais_sem_caixa(baixada->sha256, sha_manifesto)) {
        log::alvo(log::ALVO_SINCRONIZACAO)
            ->error("faixa {} chegou diferente do publicado; descartada", id);
        return Desfecho::Pulada;
    }
    bytes = std::move(baixada->bytes);
    return Desfecho::Conferida;
}

Json progresso(std::uint64_t feitas, std::uint64_t total) {
    Json j;
    j["feitas"] = feitas;
    j["total"] = total;
    return j;
}

// A gravação de uma faixa corre enquanto a seguinte baixa: disco e rede se
// sobrepõem, e nunca há mais de duas faixas na memória nem dois downloads.
// Cada faixa guardada é contada e avisada à página assim que está no cofre;
// uma gravação que falha fica visível em `falhou` para interromper o download
// em curso.
class Gravacao {
public:
    Gravacao(const cofre::Cofre& cofre, const ContextoSync& contexto, std::uint64_t total)
        : cofre_(cofre), contexto_(contexto), total_(total) {}
    ~Gravacao() { (void)terminar(); }
    Gravacao(const Gravacao&) = delete;
    Gravacao& operator=(const Gravacao&) = delete;

    // Só depois de `terminar`: uma gravação de cada vez.
    void comecar(std::string id, std::string bytes) {
        futuro_ = std::async(std::launch::async, [this, id = std::move(id),
                                                  bytes = std::move(bytes)] {
            bool gravou = guardar(
                log::ALVO_SINCRONIZACAO, "gravação de faixa",
                [&] { return guardar_faixa(id, bytes); }, [](const std::string&) { return false; });
            if (!gravou) {
                falhou_ = true;
                return;
            }
            // Um aviso que falha não muda nada.
            (void)guardar(log::ALVO_SINCRONIZACAO, "aviso de progresso", [&] {
                contexto_.emitir("sync-progresso", progresso(++feitas_, total_));
            });
        });
    }
    // Espera a gravação em curso; false se alguma gravação falhou.
    bool terminar() {
        if (futuro_.valid()) {
            futuro_.get();
        }
        return !falhou_;
    }
    bool falhou() const { return falhou_; }

private:
    bool guardar_faixa(const std::string& id, const std::string& bytes) {
        // Sem esperar o disco: uma faixa que a queda de energia estragou é
        // acusada na leitura e volta; o manifesto só é promovido depois de
        // `sincronizar_disco`.
        if (auto r = cofre_.gravar_sem_esperar(id, bytes); !r) {
            log::alvo(log::ALVO_SINCRONIZACAO)
                ->error("não consegui guardar a faixa {}: {}", id, r.erro().texto());
            return false;
        }
        return true;
    }

    const cofre::Cofre& cofre_;
    const ContextoSync& contexto_;
    const std::uint64_t total_;
    std::uint64_t feitas_ = 0; // só a gravação em curso mexe
    std::atomic<bool> falhou_{false};
    std::future<void> futuro_;
};

// Um lote de `midia-urls`: pede os endereços e baixa cada faixa, gravando a
// anterior enquanto a seguinte chega. Devolve o erro que encerra a fase.
std::optional<api::ErroApi> baixar_lote(const EstadoApp& estado, const ContextoSync& contexto,
                                        const std::string& token,
                                        const std::vector<FaixaUtilizavel>& faltando,
                                        std::size_t inicio,
                                        const std::unordered_map<std::string, std::string>& sha_de,
                                        Gravacao& gravacao, const std::function<bool()>& parar) {
    Json pedido;
    pedido["faixa_ids"] = Json::array();
    for (std::size_t i = inicio; i < std::min(inicio + LOTE_MIDIA, faltando.size()); ++i) {
        pedido["faixa_ids"].push_back(faltando[i].id);
    }
    auto resposta = api::chamar_funcao(*estado.cliente, contexto.config, "midia-urls", token,
                                       pedido, ler_resposta_midia);
    if (!resposta) {
        return resposta.erro();
    }
    if (auto n = resposta.valor()["negadas"].size(); n > 0) {
        log::alvo(log::ALVO_SINCRONIZACAO)
            ->warn("{} faixas negadas pelo servidor (fora da publicação)", n);
    }
    for (const auto& item : resposta.valor()["itens"]) {
        const auto& id = item["id"].get_ref<const std::string&>();
        auto sha = sha_de.find(id);
        if (sha == sha_de.end()) {
            continue;
        }
        if (parar()) {
            return erro_cofre_sync();
        }
        std::string bytes;
        Desfecho d = baixar_e_conferir(estado, id, item["url"].get<std::string>(), sha->second,
                                       parar, bytes);
        // Uma gravação que falhou vence o que o download em paralelo deu.
        if (!gravacao.terminar()) {
            return erro_cofre_sync();
        }
        if (d == Desfecho::SemInternet) {
            return api::erros::sem_internet();
        }
        if (d == Desfecho::Conferida) {
            gravacao.comecar(id, std::move(bytes));
        }
    }
    return std::nullopt;
}

} // namespace

std::uint64_t contar_faltando(const cofre::Cofre& cofre, const Json& manifesto) {
    std::uint64_t faltam = 0;
    for (const auto& f : faixas_utilizaveis(manifesto)) {
        faltam += faixa_guardada(cofre, f.id) ? 0 : 1;
    }
    return faltam;
}

FimDownload baixar_faixas(const EstadoApp& estado, const ContextoSync& contexto,
                          const std::string& token, const Json& manifesto) {
    auto cofre = estado.cofre();
    std::vector<FaixaUtilizavel> faltando;
    std::unordered_map<std::string, std::string> sha_de;
    for (auto& f : faixas_utilizaveis(manifesto)) {
        if (!faixa_guardada(cofre, f.id)) {
            sha_de.emplace(f.id, f.sha256_opus);
            faltando.push_back(std::move(f));
        }
    }
    const std::uint64_t total = faltando.size();
    contexto.emitir("sync-progresso", progresso(0, total));

    std::optional<api::ErroApi> erro;
    Gravacao gravacao(cofre, contexto, total);
    const std::function<bool()> parar = [&] { return gravacao.falhou(); };
    for (std::size_t inicio = 0; inicio < faltando.size() && !erro; inicio += LOTE_MIDIA) {
        erro = baixar_lote(estado, contexto, token, faltando, inicio, sha_de, gravacao, parar);
        // O lote seguinte só começa com as gravações deste no cofre.
        if (!gravacao.terminar()) {
            erro = erro_cofre_sync();
        }
    }
    return {erro, contar_faltando(cofre, manifesto)};
}

} // namespace zafo::sincronizacao

#include "atualizacao/atualizador.hpp"

#include "atualizacao/minisign.hpp"
#include "base/guarda.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/ocupacao.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/inicio_automatico.hpp"
#include "plataforma/instalador.hpp"

#include <fstream>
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

std::optional<Json> proximo_progresso(UltimoProgresso& ultimo, std::uint64_t recebidos,
                                      std::optional<std::uint64_t> total) {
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

void Atualizador::avisar(const std::string& evento, const Json& dados) const {
    if (!meios_.emitir(evento, dados)) {
        registro()->warn("não consegui avisar a tela ({}): a ponte com a página já foi fechada",
                         evento);
    }
}

Resultado<std::optional<ManifestoAtualizacao>, std::string> Atualizador::buscar() const {
    api::PedidoHttp pedido;
    pedido.metodo = "GET";
    pedido.url = config_.url_manifesto;
    auto resposta = meios_.cliente->enviar(pedido);
    if (!resposta) {
        return falha(resposta.erro().texto);
    }
    if (resposta.valor().status < 200 || resposta.valor().status > 299) {
        return falha("o manifesto de atualização respondeu " +
                     std::to_string(resposta.valor().status));
    }
    auto m = ler_manifesto_atualizacao(resposta.valor().corpo, config_.alvo);
    if (!m) {
        return falha(m.erro());
    }
    auto atual = ler_versao(config_.versao_app);
    if (atual && !(m.valor().versao_lida > atual.valor())) {
        return std::optional<ManifestoAtualizacao>();
    }
    return std::optional<ManifestoAtualizacao>(std::move(m.valor()));
}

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
    switch (decidir(adiamento, nova.versao, dia_local(agora), hora_local(agora), primeira)) {
    case Decisao::Nada:
        return;
    case Decisao::Instalar:
        instalar(nova);
        return;
    case Decisao::Oferecer:
        versao_pendente_.gravar(nova.versao);
        avisar("atualizacao-disponivel", nova.versao);
        return;
    }
}

void Atualizador::atualizar_agora() {
    meios_.em_fundo([this] { tarefa_atualizar_agora(); });
}

void Atualizador::tarefa_atualizar_agora() {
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
}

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

Adiamento Atualizador::adiamento_guardado() const {
    auto texto = plataforma::ler_arquivo(config_.caminho_adiamento);
    return texto ? ler_adiamento(texto.valor()) : Adiamento{};
}

void Atualizador::falhou(const std::string& erro) const {
    registro()->warn("não consegui atualizar: {}", erro);
    avisar("atualizacao-erro", TEXTO_ERRO);
}

void Atualizador::instalar(const ManifestoAtualizacao& m) {
    auto ocupacao = Ocupacao::tomar(instalando_);
    if (!ocupacao) {
        return; // outra instalação já corre
    }
    registro()->info("instalando a versão {}", m.versao);
    if (meios_.trazer_para_frente) {
        meios_.trazer_para_frente();
    }
    avisar("atualizacao-progresso", progresso(m.versao, "baixando", 0));
    if (auto r = baixar_conferir_trocar(m); !r) {
        std::error_code ignorado;
        std::filesystem::remove(config_.pacote, ignorado); // nunca fica meio pacote
        falhou(r.erro());
    }
}

Resultado<void, std::string> Atualizador::baixar_conferir_trocar(const ManifestoAtualizacao& m) {
    if (auto r = baixar(m); !r) {
        return r;
    }
    avisar("atualizacao-progresso", progresso(m.versao, "instalando", 100));
    auto chave = ler_chave_publica(config_.chave_publica);
    if (!chave) {
        return falha("chave pública de atualização inválida: " + chave.erro());
    }
    auto assinatura = ler_assinatura(m.assinatura);
    if (!assinatura) {
        return falha("assinatura do pacote inválida: " + assinatura.erro());
    }
    auto bytes = plataforma::ler_arquivo(config_.pacote);
    if (!bytes) {
        return falha(config_.pacote.string() + ": " + bytes.erro().texto);
    }
    if (auto r = conferir(chave.valor(), assinatura.valor(), bytes.valor()); !r) {
        return r;
    }
    if (auto r = meios_.instalar(config_.pacote); !r) {
        return r;
    }
    // A troca voltou sem encerrar o programa: o recomeço fica por nossa conta.
    registro()->info("versão {} instalada; reabrindo o app", m.versao);
    return meios_.recomecar();
}

Resultado<void, std::string> Atualizador::baixar(const ManifestoAtualizacao& m) {
    std::ofstream arquivo(config_.pacote, std::ios::binary | std::ios::trunc);
    if (!arquivo) {
        return falha("não consegui criar " + config_.pacote.string() + ": " +
                     plataforma::texto_ultimo_erro());
    }
    std::optional<std::string> motivo;
    std::optional<std::uint64_t> total;
    std::uint64_t recebidos = 0;
    UltimoProgresso ultimo;
    api::ClienteHttp::Recepcao recepcao;
    recepcao.ao_comecar = [&](long status, long long tamanho) {
        if (status < 200 || status > 299) {
            motivo = "Download request failed with status: " + std::to_string(status);
            return false;
        }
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
        if (recebidos > LIMITE_PACOTE) {
            motivo = "pacote grande demais: mais de " + std::to_string(LIMITE_PACOTE) + " bytes";
            return false;
        }
        if (!arquivo.write(dados, static_cast<std::streamsize>(n))) {
            motivo = "não consegui gravar " + config_.pacote.string();
            return false;
        }
        if (auto p = proximo_progresso(ultimo, recebidos, total)) {
            avisar("atualizacao-progresso", progresso(m.versao, "baixando", *p));
        }
        return true;
    };
    auto r = meios_.cliente->baixar(m.url, LIMITE_DOWNLOAD, recepcao, config_.limite_parado);
    arquivo.close();
    if (motivo) {
        return falha(*motivo);
    }
    if (!r) {
        return falha(r.erro().texto);
    }
    if (!arquivo) {
        return falha("não consegui gravar " + config_.pacote.string());
    }
    return {};
}

std::optional<FioDeFundo> fio_atualizacao(Atualizador& atualizador,
                                          std::chrono::milliseconds espera_inicial,
                                          std::chrono::milliseconds intervalo) {
    if (!plataforma::atualiza_sozinho(plataforma::executavel_atual())) {
        registro()->info("atualizações pelo gerenciador de pacotes");
        return std::nullopt;
    }
    return FioDeFundo{log::ALVO_ATUALIZACAO, "atualização",
                      [&atualizador, espera_inicial, intervalo] {
                          std::this_thread::sleep_for(espera_inicial);
                          for (bool primeira = true;; primeira = false) {
                              guardar(log::ALVO_ATUALIZACAO, "verificação de atualização",
                                      [&] { atualizador.verificar(primeira); });
                              std::this_thread::sleep_for(intervalo);
                          }
                      }};
}

} // namespace zafo::atualizacao

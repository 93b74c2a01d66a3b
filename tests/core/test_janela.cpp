// A janela e a bandeja de verdade, num servidor X virtual (Xvfb) só nosso:
// dentro deste processo (a concha inteira) e pelo executável (janela que
// aparece, segunda cópia que traz a primeira para a frente).
#include "apoio.hpp"
#include "plataforma/concha/concha.hpp"
#include "plataforma/concha/linux/armazenamento_web.hpp"
#include "plataforma/concha/linux/concha_gtk.hpp"
#include "plataforma/processo.hpp"
#include "ponte/recursos.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <httplib.h>
#include <numbers>
#include <optional>
#include <sqlite3.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace zafo {
namespace {

// A concha pede o endereço da página pelo papel; aqui é sempre o mesmo, e a
// janela do Linux só pede o da página única.
std::function<std::string(PapelPagina)> endereco_fixo(std::string url) {
    return [url = std::move(url)](PapelPagina papel) {
        EXPECT_EQ(papel, PapelPagina::unica);
        return url;
    };
}

using namespace std::chrono_literals;

// Um banco em modo WAL aberto como o processo de rede o deixa, sem checkpoint
// automático, com `linhas` gravações de 8 kB cada no WAL.
struct BancoComoOWebKit {
    sqlite3* db = nullptr;
    BancoComoOWebKit(const std::filesystem::path& caminho, int linhas) {
        EXPECT_EQ(sqlite3_open(caminho.c_str(), &db), SQLITE_OK);
        exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
             "CREATE TABLE IF NOT EXISTS ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value "
             "BLOB)");
        for (int i = 0; i < linhas; ++i) {
            exec("INSERT INTO ItemTable VALUES ('estado', zeroblob(8192))");
        }
    }
    ~BancoComoOWebKit() { sqlite3_close(db); }
    void exec(const std::string& sql) {
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    }
    int contar() {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM ItemTable", -1, &s, nullptr);
        sqlite3_step(s);
        int n = sqlite3_column_int(s, 0);
        sqlite3_finalize(s);
        return n;
    }
};

TEST(ArmazenamentoDaPagina, WalVoltaAoBancoEZeraComOBancoAbertoPorOutro) {
    teste::PastaTemporaria web;
    auto pasta = web / "dados" / "localstorage";
    std::filesystem::create_directories(pasta);
    auto banco = pasta / "http_127.0.0.1_4000.localstorage";
    auto wal = pasta / "http_127.0.0.1_4000.localstorage-wal";
    BancoComoOWebKit rede(banco, 200);
    ASSERT_GT(std::filesystem::file_size(wal), 200u * 8192) << "cada gravação ficou no WAL";
    teste::gravar_texto(pasta / "outro-arquivo.txt", "não é banco");

    auto r = plataforma::gtk::aparar_armazenamento_local(web.caminho());
    ASSERT_TRUE(r.ok()) << r.erro();
    EXPECT_EQ(r.valor(), 1);
    EXPECT_EQ(std::filesystem::file_size(wal), 0u);
    // quem tinha o banco aberto segue lendo e gravando
    EXPECT_EQ(rede.contar(), 1);
    rede.exec("INSERT INTO ItemTable VALUES ('volume', '80')");
    EXPECT_EQ(rede.contar(), 2);
}

TEST(ArmazenamentoDaPagina, SemPastaNadaAAparar) {
    teste::PastaTemporaria web;
    auto r = plataforma::gtk::aparar_armazenamento_local(web.caminho());
    ASSERT_TRUE(r.ok()) << r.erro();
    EXPECT_EQ(r.valor(), 0);
}
using teste::PastaTemporaria;
using teste::Processo;
using Ambiente = std::vector<std::pair<std::string, std::string>>;
using plataforma::gtk::RetratoConcha;

constexpr auto PRAZO = 30s;

std::string icone_embutido() {
    auto png = ponte::conteudo_recurso("/assets/icone.png");
    return png ? png.valor() : std::string();
}

std::string achar_programa(const std::string& nome) {
    const char* path = std::getenv("PATH");
    std::stringstream pastas(path ? path : "/usr/bin:/bin");
    std::string pasta;
    while (std::getline(pastas, pasta, ':')) {
        auto caminho = std::filesystem::path(pasta) / nome;
        if (!pasta.empty() && ::access(caminho.c_str(), X_OK) == 0) {
            return caminho.string();
        }
    }
    return {};
}

// Os filhos de `pai` com este nome (o de /proc/PID/stat, até 15 letras).
std::vector<pid_t> filhos_chamados(pid_t pai, const std::string& nome) {
    std::vector<pid_t> filhos;
    for (const auto& entrada : std::filesystem::directory_iterator("/proc")) {
        const auto pasta = entrada.path().filename().string();
        if (pasta.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string stat = teste::ler_texto(entrada.path() / "stat");
        auto abre = stat.find('(');
        auto fecha = stat.rfind(')');
        if (abre == std::string::npos || fecha == std::string::npos) {
            continue;
        }
        std::istringstream resto(stat.substr(fecha + 2));
        std::string estado;
        pid_t ppid = 0;
        resto >> estado >> ppid;
        // um zumbi já acabou: só falta quem o colha
        if (ppid == pai && estado != "Z" && stat.substr(abre + 1, fecha - abre - 1) == nome) {
            filhos.push_back(static_cast<pid_t>(std::stoi(pasta)));
        }
    }
    return filhos;
}

std::optional<pid_t> filho_chamado(pid_t pai, const std::string& nome) {
    auto filhos = filhos_chamados(pai, nome);
    return filhos.empty() ? std::nullopt : std::optional<pid_t>(filhos.front());
}

// Repete a pergunta até dar certo ou acabar o prazo.
template <class F> bool esperar_ate(F condicao, std::chrono::milliseconds prazo = PRAZO) {
    auto fim = std::chrono::steady_clock::now() + prazo;
    while (std::chrono::steady_clock::now() < fim) {
        if (condicao()) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return condicao();
}

struct Saida {
    int codigo;
    std::string texto;
};

// Roda um programa até o fim; a saída padrão inteira volta no texto.
Saida rodar(const std::vector<std::string>& argv, const Ambiente& ambiente) {
    Processo p(argv, ambiente);
    p.esperar_linha("\x01 linha que nunca vem");
    int codigo = p.esperar();
    return {codigo, p.saida_lida()};
}

// Um Xvfb com o número de tela escolhido por ele mesmo (-displayfd), já
// pronto para conexões quando o número chega.
class ServidorX {
public:
    static std::unique_ptr<ServidorX> iniciar() {
        std::string xvfb = achar_programa("Xvfb");
        if (xvfb.empty()) {
            return nullptr;
        }
        auto s = std::unique_ptr<ServidorX>(new ServidorX);
        s->processo_ = std::make_unique<Processo>(
            std::vector<std::string>{xvfb, "-displayfd", "1", "-screen", "0", "1280x800x24",
                                     "-nolisten", "tcp"},
            Ambiente{});
        std::string numero;
        if (!s->processo_->esperar_linha("", &numero) || numero.empty()) {
            return nullptr;
        }
        s->tela_ = ":" + numero;
        return s;
    }
    const std::string& tela() const { return tela_; }

private:
    ServidorX() = default;
    std::unique_ptr<Processo> processo_;
    std::string tela_;
};

bool tem_ferramentas_x() {
    return !achar_programa("Xvfb").empty() && !achar_programa("xdotool").empty() &&
           !achar_programa("xwininfo").empty() && !achar_programa("xprop").empty();
}

// Sem barramento de sessão nem ponte de acessibilidade: nada de processos
// auxiliares que sobrevivam ao teste.
Ambiente ambiente_grafico(const std::string& tela) {
    return {{"DISPLAY", tela},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nao-existe/barramento"},
            {"NO_AT_BRIDGE", "1"},
            {"GDK_BACKEND", "x11"}};
}

// ---------------------------------------------------------------------------
// A concha dentro deste processo. O GTK fica preso à primeira tela que abre,
// então um Xvfb só serve a todos os testes daqui e para no fim do processo.

std::unique_ptr<ServidorX> tela_compartilhada;
bool tela_tentada = false;

ServidorX* tela_do_processo() {
    if (!tela_tentada) {
        tela_tentada = true;
        tela_compartilhada = ServidorX::iniciar();
    }
    return tela_compartilhada.get();
}

class DesligaTela : public ::testing::Environment {
public:
    void TearDown() override { tela_compartilhada.reset(); }
};
[[maybe_unused]] const auto* const desliga_tela =
    ::testing::AddGlobalTestEnvironment(new DesligaTela);

// Um som de verdade (senoide, 1 s, WAV) para ver a página tocar sozinha.
std::string wav_senoide() {
    constexpr std::uint32_t taxa = 22050;
    std::string pcm;
    for (std::uint32_t i = 0; i < taxa; ++i) {
        auto v =
            static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 440.0 * i / taxa));
        pcm.push_back(static_cast<char>(v & 0xff));
        pcm.push_back(static_cast<char>((v >> 8) & 0xff));
    }
    auto u32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8),
                           static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
    };
    auto u16 = [](std::uint16_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8)};
    };
    return "RIFF" + u32(36 + static_cast<std::uint32_t>(pcm.size())) + "WAVEfmt " + u32(16) +
           u16(1) + u16(1) + u32(taxa) + u32(taxa * 2) + u16(2) + u16(16) + "data" +
           u32(static_cast<std::uint32_t>(pcm.size())) + pcm;
}

// A página de teste toca sem gesto nenhum e conta o tempo no título:
// "tocandoN:passos", "parado:passos" ou "recusado:Erro:passos". Quando a
// janela some, ela troca de faixa (como o player na virada de música).
constexpr const char* PAGINA = R"(<!doctype html><html><head><title>carregando</title></head>
<body><script>
let atual = null, faixa = 0, estado = 'esperando', passos = 0, trocou = false;
function tocar() {
  const n = ++faixa;
  atual = new Audio('/som.wav');
  atual.loop = true;
  atual.play().then(() => { estado = 'tocando' + n; }, (e) => { estado = 'recusado:' + e.name; });
}
document.addEventListener('visibilitychange', () => {
  if (document.hidden && !trocou) {
    trocou = true;
    setTimeout(() => { atual.pause(); tocar(); }, 300);
  }
});
tocar();
setInterval(() => {
  passos++;
  if (!estado.startsWith('recusado')) estado = atual.paused ? 'parado' : 'tocando' + faixa;
  document.title = estado + ':' + passos;
}, 100);
</script></body></html>)";

class ServidorPagina {
public:
    ServidorPagina() {
        servidor_.Get("/", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(PAGINA, "text/html; charset=utf-8");
        });
        std::string som = wav_senoide();
        servidor_.Get("/som.wav", [som](const httplib::Request&, httplib::Response& r) {
            r.set_content(som, "audio/wav");
        });
        // Já escuta depois do bind: as conexões esperam na fila até o listen.
        porta_ = servidor_.bind_to_any_port("127.0.0.1");
        fio_ = std::thread([this] { servidor_.listen_after_bind(); });
    }
    ~ServidorPagina() {
        servidor_.stop();
        fio_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(porta_) + "/#t=abc123"; }

private:
    httplib::Server servidor_;
    int porta_ = 0;
    std::thread fio_;
};

// Quantos passos o título da página conta; -1 se ainda não conta.
int passos_da_pagina(const std::string& titulo) {
    auto dois_pontos = titulo.rfind(':');
    if (dois_pontos == std::string::npos) {
        return -1;
    }
    try {
        return std::stoi(titulo.substr(dois_pontos + 1));
    } catch (...) {
        return -1;
    }
}

class ConchaNoProcesso : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tem_ferramentas_x()) {
            GTEST_SKIP() << "Xvfb não instalado";
        }
        ASSERT_TRUE(tela_do_processo()) << "o Xvfb não subiu";
        for (const auto& [nome, valor] : ambiente_grafico(tela_do_processo()->tela())) {
            ::setenv(nome.c_str(), valor.c_str(), 1);
        }
        ::setenv("ZAFO_PASTA_DADOS", dados_.caminho().c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", dados_.caminho().c_str(), 1);
    }

    // Cria a concha; as ações contam quantas vezes a bandeja pediu algo.
    std::unique_ptr<Concha> criar(bool continuar_fechada = true) {
        AcoesConcha acoes{[this] { ++pausas_; }, [this] { ++pulos_; },
                          [this, continuar_fechada] {
                              ++pedidos_fechar_;
                              return continuar_fechada;
                          }};
        auto concha = nova_concha_com_janela(std::move(acoes), icone_embutido());
        EXPECT_TRUE(concha) << (concha ? "" : concha.erro());
        return concha ? std::move(concha.valor()) : nullptr;
    }

    // Roda `f` na thread principal e espera a resposta (nada, se o laço não
    // responder no prazo).
    template <class F> static auto na_principal(Concha& concha, F f) {
        using T = decltype(f());
        auto promessa = std::make_shared<std::promise<T>>();
        auto futuro = promessa->get_future();
        concha.postar([promessa, f] { promessa->set_value(f()); });
        std::optional<T> valor;
        if (futuro.wait_for(PRAZO) == std::future_status::ready) {
            valor.emplace(futuro.get());
        }
        return valor;
    }

    static std::optional<RetratoConcha> retrato(Concha& concha) {
        auto r = na_principal(concha, [&concha] { return plataforma::gtk::retratar(concha); });
        if (!r || !r->ok()) {
            return std::nullopt;
        }
        return r->valor();
    }

    // Espera até o retrato satisfazer `condicao`; devolve o último visto.
    template <class F>
    static std::optional<RetratoConcha> esperar_retrato(Concha& concha, F condicao) {
        std::optional<RetratoConcha> ultimo;
        bool ok = esperar_ate([&] {
            ultimo = retrato(concha);
            return ultimo && condicao(*ultimo);
        });
        return ok ? ultimo : std::nullopt;
    }

    // Roda o laço na thread do teste enquanto `verificar` olha de outra thread;
    // `verificar` devolve o código com que o laço deve acabar.
    template <class F> int rodar_com(Concha& concha, const std::string& url, F verificar) {
        std::thread fio([&] { concha.encerrar(verificar()); });
        int codigo = concha.executar(endereco_fixo(url));
        fio.join();
        return codigo;
    }

    PastaTemporaria dados_;
    std::atomic<int> pausas_{0};
    std::atomic<int> pulos_{0};
    std::atomic<int> pedidos_fechar_{0};
};

TEST_F(ConchaNoProcesso, JanelaAbreComTituloTamanhosEPaginaQueTocaSemGesto) {
    ServidorPagina pagina;
    auto concha = criar();
    ASSERT_TRUE(concha);
    int codigo = rodar_com(*concha, pagina.url(), [&] {
        auto r = esperar_retrato(*concha, [](const RetratoConcha& r) {
            return r.janela.mapeada && passos_da_pagina(r.janela.titulo_pagina) >= 3;
        });
        if (!r) {
            ADD_FAILURE() << "a janela não apareceu com a página rodando";
            return 99;
        }
        EXPECT_EQ(r->janela.titulo, "Zafo Player");
        EXPECT_TRUE(r->janela.visivel);
        EXPECT_EQ(r->janela.largura_padrao, 900);
        EXPECT_EQ(r->janela.altura_padrao, 600);
        EXPECT_EQ(r->janela.largura_minima, 640);
        EXPECT_EQ(r->janela.altura_minima, 420);
        EXPECT_TRUE(r->janela.redimensionavel);
        EXPECT_TRUE(r->janela.tem_icone);
        EXPECT_EQ(r->janela.url, pagina.url());
        EXPECT_TRUE(r->janela.autoplay_liberado);
        EXPECT_FALSE(r->janela.gesto_exigido_para_midia);
        EXPECT_FALSE(r->janela.ferramentas_desenvolvedor);
        // Sem clique nenhum, o som começou.
        EXPECT_EQ(r->janela.titulo_pagina.rfind("tocando1:", 0), 0u) << r->janela.titulo_pagina;
        return 7;
    });
    EXPECT_EQ(codigo, 7);
}

TEST_F(ConchaNoProcesso, FecharEscondeEAPaginaSegueTocandoAteAbrirDeNovo) {
    ServidorPagina pagina;
    auto concha = criar(/*continuar_fechada=*/true);
    ASSERT_TRUE(concha);
    int codigo = rodar_com(*concha, pagina.url(), [&] {
        auto tocando = esperar_retrato(*concha, [](const RetratoConcha& r) {
            return r.janela.mapeada && r.janela.titulo_pagina.rfind("tocando1:", 0) == 0;
        });
        if (!tocando) {
            ADD_FAILURE() << "a página não começou a tocar";
            return 99;
        }
        auto fechar = na_principal(
            *concha, [&] { return plataforma::gtk::pedir_fechar_janela(*concha).ok(); });
        EXPECT_TRUE(fechar && *fechar);
        auto escondida = esperar_retrato(
            *concha, [](const RetratoConcha& r) { return !r.janela.visivel && !r.janela.mapeada; });
        if (!escondida) {
            ADD_FAILURE() << "a janela não se escondeu";
            return 99;
        }
        EXPECT_EQ(pedidos_fechar_.load(), 1);
        // Escondida, a página troca de faixa e a nova toca.
        auto segunda = esperar_retrato(*concha, [](const RetratoConcha& r) {
            return r.janela.titulo_pagina.rfind("tocando2:", 0) == 0;
        });
        EXPECT_TRUE(segunda) << "a faixa seguinte não tocou com a janela escondida";
        // E os relógios dela seguem no ritmo (20 passos de 100 ms em até 5 s,
        // não um passo por segundo).
        int passos = passos_da_pagina(escondida->janela.titulo_pagina);
        std::optional<RetratoConcha> ultimo;
        bool no_ritmo = esperar_ate(
            [&] {
                ultimo = retrato(*concha);
                return ultimo && passos_da_pagina(ultimo->janela.titulo_pagina) >= passos + 20;
            },
            5s);
        EXPECT_TRUE(no_ritmo) << "a página ficou lenta com a janela escondida: "
                              << (ultimo ? ultimo->janela.titulo_pagina : "");
        EXPECT_TRUE(ultimo && !ultimo->janela.visivel);
        // "Abrir o player" traz de volta.
        auto abrir = na_principal(
            *concha, [&] { return plataforma::gtk::acionar_item_bandeja(*concha, 0).ok(); });
        EXPECT_TRUE(abrir && *abrir);
        auto de_volta = esperar_retrato(
            *concha, [](const RetratoConcha& r) { return r.janela.visivel && r.janela.mapeada; });
        EXPECT_TRUE(de_volta) << "a janela não voltou";
        return 0;
    });
    EXPECT_EQ(codigo, 0);
}

TEST_F(ConchaNoProcesso, SucessoraAbreNumProcessoProprioEAssumeNoLugarDaPaginaQueAcaba) {
    ServidorPagina pagina;
    auto concha = criar();
    ASSERT_TRUE(concha);
    const std::string processo_da_pagina = "WebKitWebProces";
    // Um arquivo aberto aqui como as conexões do núcleo com o backend (sem
    // fechar ao executar) não passa a página nenhuma.
    const auto aberto = dados_.caminho() / "aberto-no-nucleo";
    teste::gravar_texto(aberto, "x");
    const int descritor = ::open(aberto.c_str(), O_RDONLY);
    ASSERT_GE(descritor, 0);
    int codigo = rodar_com(*concha, pagina.url(), [&] {
        auto tocando = esperar_retrato(*concha, [](const RetratoConcha& r) {
            return r.janela.mapeada && r.janela.titulo_pagina.rfind("tocando1:", 0) == 0;
        });
        auto antes = filhos_chamados(::getpid(), processo_da_pagina);
        if (!tocando || antes.size() != 1) {
            ADD_FAILURE() << "a página não começou a tocar num processo só: " << antes.size();
            return 99;
        }
        // Sem sucessora, assumir não muda nada.
        na_principal(*concha, [&] {
            concha->assumir_sucessora();
            return true;
        });
        auto igual = retrato(*concha);
        EXPECT_TRUE(igual && igual->janela.url == pagina.url());

        // Aberto também depois da primeira página: nem a sucessora o leva.
        const int outro = ::open(aberto.c_str(), O_RDONLY);
        EXPECT_GE(outro, 0);

        // Pedida duas vezes, abre uma só, escondida, num processo dela.
        for (int i = 0; i < 2; ++i) {
            na_principal(*concha, [&] {
                concha->abrir_sucessora();
                return true;
            });
        }
        std::vector<pid_t> com_sucessora;
        EXPECT_TRUE(esperar_ate([&] {
            com_sucessora = filhos_chamados(::getpid(), processo_da_pagina);
            return com_sucessora.size() == 2;
        })) << "a sucessora não ganhou um processo próprio";
        auto escondida = retrato(*concha);
        EXPECT_TRUE(escondida && escondida->janela.url == pagina.url())
            << "a janela mostra a página de antes até a sucessora assumir";
        for (pid_t pid : com_sucessora) {
            for (const auto& fd : std::filesystem::directory_iterator(
                     "/proc/" + std::to_string(pid) + "/fd",
                     std::filesystem::directory_options::skip_permission_denied)) {
                std::error_code erro;
                EXPECT_NE(std::filesystem::read_symlink(fd.path(), erro), aberto)
                    << "a página " << pid << " herdou um descritor do núcleo";
            }
        }
        ::close(outro);

        na_principal(*concha, [&] {
            concha->assumir_sucessora();
            return true;
        });
        auto assumiu = esperar_retrato(*concha, [](const RetratoConcha& r) {
            return r.janela.mapeada &&
                   r.janela.url.find("?sucessora=1#t=abc123") != std::string::npos &&
                   r.janela.titulo_pagina.rfind("tocando", 0) == 0;
        });
        EXPECT_TRUE(assumiu) << "a sucessora não entrou na janela tocando";
        // A anterior acaba depois da espera do fade; a sucessora fica.
        std::vector<pid_t> depois;
        bool acabou = esperar_ate(
            [&] {
                depois = filhos_chamados(::getpid(), processo_da_pagina);
                return std::find(depois.begin(), depois.end(), antes.front()) == depois.end();
            },
            ESPERA_FECHAR_ANTERIOR + 20s);
        EXPECT_TRUE(acabou) << "o processo da página anterior não acabou";
        EXPECT_EQ(depois.size(), 1u);
        auto segue = retrato(*concha);
        EXPECT_TRUE(segue && segue->janela.url.find("sucessora=1") != std::string::npos);
        return 0;
    });
    ::close(descritor);
    EXPECT_EQ(codigo, 0);
}

TEST_F(ConchaNoProcesso, FecharEncerraComZeroQuandoAPreferenciaEstaDesligada) {
    auto concha = criar(/*continuar_fechada=*/false);
    ASSERT_TRUE(concha);
    std::thread fio([&] {
        auto r = esperar_retrato(*concha, [](const RetratoConcha& r) { return r.janela.mapeada; });
        EXPECT_TRUE(r) << "a janela não apareceu";
        auto fechar = na_principal(
            *concha, [&] { return plataforma::gtk::pedir_fechar_janela(*concha).ok(); });
        if (!r || !fechar || !*fechar) {
            ADD_FAILURE() << "não consegui pedir para fechar";
            concha->encerrar(99);
        }
    });
    int codigo = concha->executar(endereco_fixo("about:blank"));
    fio.join();
    EXPECT_EQ(codigo, 0);
    EXPECT_EQ(pedidos_fechar_.load(), 1);
}

TEST_F(ConchaNoProcesso, BandejaTemOsItensNaOrdemEChamaAsAcoes) {
    // o ícone que uma versão anterior deixou
    std::filesystem::create_directories(dados_.caminho() / "icones");
    teste::gravar_texto(dados_.caminho() / "icones" / "zafo-player.svg", "<svg/>");
    auto concha = criar();
    ASSERT_TRUE(concha);
    // Antes do laço: os itens já existem, todos habilitados.
    auto inicial = plataforma::gtk::retratar(*concha);
    ASSERT_TRUE(inicial);
    const auto& r = inicial.valor();
    ASSERT_EQ(r.itens.size(), 4u);
    EXPECT_EQ(r.itens[0].rotulo, "Abrir o player");
    EXPECT_EQ(r.itens[1].rotulo, "Pausar");
    EXPECT_EQ(r.itens[2].rotulo, "Pular música");
    EXPECT_EQ(r.itens[3].rotulo, "Encerrar (só para suporte)");
    for (const auto& item : r.itens) {
        EXPECT_TRUE(item.habilitado) << item.rotulo;
    }
    EXPECT_EQ(r.titulo_bandeja, "Zafo Player");
    EXPECT_EQ(r.item_clique_secundario, 0);
    EXPECT_FALSE(r.janela_aberta);
    // O ícone gravado é o PNG embutido, desenhado do SVG da página; o SVG de
    // uma versão anterior sai da pasta, senão ganharia na busca pelo nome.
    EXPECT_EQ(r.pasta_icone_bandeja, dados_ / "icones");
    EXPECT_EQ(r.arquivo_icone, r.pasta_icone_bandeja / (r.icone_bandeja + ".png"));
    EXPECT_FALSE(std::filesystem::exists(r.pasta_icone_bandeja / (r.icone_bandeja + ".svg")));
    auto png = ponte::conteudo_recurso("/assets/icone.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(teste::ler_texto(r.arquivo_icone), png.valor());
    EXPECT_EQ(png.valor().substr(0, 8), std::string("\x89PNG\r\n\x1a\n"));

    // Pausar e pular chamam o núcleo; o texto e o habilitado seguem o player.
    ASSERT_TRUE(plataforma::gtk::acionar_item_bandeja(*concha, 1));
    ASSERT_TRUE(plataforma::gtk::acionar_item_bandeja(*concha, 2));
    EXPECT_EQ(pausas_.load(), 1);
    EXPECT_EQ(pulos_.load(), 1);
    ASSERT_TRUE(concha->definir_texto_pausar("Tocar"));
    ASSERT_TRUE(concha->definir_pular_habilitado(false));
    auto depois = plataforma::gtk::retratar(*concha);
    ASSERT_TRUE(depois);
    EXPECT_EQ(depois.valor().itens[1].rotulo, "Tocar");
    EXPECT_FALSE(depois.valor().itens[2].habilitado);
    EXPECT_TRUE(depois.valor().itens[1].habilitado);
    EXPECT_FALSE(plataforma::gtk::acionar_item_bandeja(*concha, 2));
    EXPECT_EQ(pulos_.load(), 1);
    ASSERT_TRUE(concha->definir_texto_pausar("Pausar"));
    ASSERT_TRUE(concha->definir_pular_habilitado(true));
    auto de_novo = plataforma::gtk::retratar(*concha);
    ASSERT_TRUE(de_novo);
    EXPECT_EQ(de_novo.valor().itens[1].rotulo, "Pausar");
    EXPECT_TRUE(de_novo.valor().itens[2].habilitado);
    EXPECT_FALSE(plataforma::gtk::acionar_item_bandeja(*concha, 4));

    // "Encerrar (só para suporte)" acaba o laço com zero, mesmo escondida.
    std::thread fio([&] {
        auto aberta =
            esperar_retrato(*concha, [](const RetratoConcha& r) { return r.janela.mapeada; });
        EXPECT_TRUE(aberta);
        auto ok = na_principal(*concha, [&] {
            plataforma::gtk::pedir_fechar_janela(*concha).ok();
            return plataforma::gtk::acionar_item_bandeja(*concha, 3).ok();
        });
        if (!ok || !*ok) {
            ADD_FAILURE() << "não consegui escolher Encerrar";
            concha->encerrar(99);
        }
    });
    int codigo = concha->executar(endereco_fixo("about:blank"));
    fio.join();
    EXPECT_EQ(codigo, 0);
}

TEST_F(ConchaNoProcesso, PostarDeVariasThreadsRodaTudoNaPrincipalEmOrdem) {
    auto concha = criar();
    ASSERT_TRUE(concha);
    const auto principal = std::this_thread::get_id();
    constexpr int fios = 4;
    constexpr int por_fio = 250;
    std::vector<std::vector<int>> vistos(fios);
    std::atomic<int> fora_da_principal{0};
    std::vector<std::thread> postadores;
    for (int f = 0; f < fios; ++f) {
        postadores.emplace_back([&, f] {
            for (int i = 0; i < por_fio; ++i) {
                concha->postar([&, f, i] {
                    if (std::this_thread::get_id() != principal) {
                        ++fora_da_principal;
                    }
                    vistos[static_cast<std::size_t>(f)].push_back(i);
                });
            }
        });
    }
    for (auto& t : postadores) {
        t.join();
    }
    // Encerrar de outra thread, depois de tudo postado: as tarefas vêm antes.
    std::thread([&] { concha->encerrar(3); }).join();
    EXPECT_EQ(concha->executar(endereco_fixo("about:blank")), 3);
    EXPECT_EQ(fora_da_principal.load(), 0);
    for (int f = 0; f < fios; ++f) {
        const auto& v = vistos[static_cast<std::size_t>(f)];
        ASSERT_EQ(v.size(), static_cast<std::size_t>(por_fio));
        for (int i = 0; i < por_fio; ++i) {
            EXPECT_EQ(v[static_cast<std::size_t>(i)], i);
        }
    }
}

TEST_F(ConchaNoProcesso, TarefasQueSobramNaoRodamDepoisQueAConchaAcaba) {
    std::atomic<int> rodou{0};
    {
        auto concha = criar();
        ASSERT_TRUE(concha);
        concha->encerrar(0);
        EXPECT_EQ(concha->executar(endereco_fixo("about:blank")), 0);
        concha->postar([&] { ++rodou; });
    }
    // Um laço novo (de outra concha) passa pela fila da antiga sem rodá-la.
    auto outra = criar();
    ASSERT_TRUE(outra);
    outra->postar([&outra] { outra->encerrar(5); });
    EXPECT_EQ(outra->executar(endereco_fixo("about:blank")), 5);
    EXPECT_EQ(rodou.load(), 0);
}

TEST(ConchaSemTela, FalhaComTextoQuandoNaoHaTela) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            ::setenv("GDK_BACKEND", "x11", 1);
            PastaTemporaria dados;
            ::setenv("ZAFO_PASTA_DADOS", dados.caminho().c_str(), 1);
            auto r = nova_concha_com_janela({}, icone_embutido());
            std::cerr << (r ? std::string("abriu") : r.erro()) << std::endl;
            std::_Exit(r ? 0 : 3);
        },
        ::testing::ExitedWithCode(3), "não há tela disponível");
}

// ---------------------------------------------------------------------------
// O executável de verdade, sem --sem-janela, com um Xvfb por teste.

class JanelaDoExecutavel : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tem_ferramentas_x()) {
            GTEST_SKIP() << "Xvfb não instalado";
        }
        servidor_ = ServidorX::iniciar();
        ASSERT_TRUE(servidor_) << "o Xvfb não subiu";
    }
    void TearDown() override {
        // Os players primeiro, o servidor X por último.
        players_.clear();
        servidor_.reset();
    }

    Ambiente ambiente() const {
        Ambiente a = ambiente_grafico(servidor_->tela());
        a.push_back({"ZAFO_PASTA_DADOS", dados_.caminho().string()});
        a.push_back({"XDG_CONFIG_HOME", config_.caminho().string()});
        a.push_back({"XDG_RUNTIME_DIR", dados_.caminho().string()});
        a.push_back({"ZAFO_BACKEND_URL", "http://127.0.0.1:9"});
        return a;
    }
    Processo& iniciar_player() {
        players_.push_back(std::make_unique<Processo>(
            std::vector<std::string>{ZAFO_EXECUTAVEL, "--tocador"}, ambiente()));
        return *players_.back();
    }
    Saida x(std::vector<std::string> argv) const {
        argv[0] = achar_programa(argv[0]);
        return rodar(argv, {{"DISPLAY", servidor_->tela()}});
    }
    // As janelas visíveis com o título do player.
    std::vector<std::string> janelas_visiveis() const {
        auto s = x({"xdotool", "search", "--onlyvisible", "--name", "^Zafo Player$"});
        std::vector<std::string> ids;
        std::stringstream linhas(s.texto);
        for (std::string id; std::getline(linhas, id);) {
            if (!id.empty()) {
                ids.push_back(id);
            }
        }
        return ids;
    }
    std::string estado_mapa(const std::string& id) const {
        auto s = x({"xwininfo", "-id", id});
        auto pos = s.texto.find("Map State: ");
        if (pos == std::string::npos) {
            return {};
        }
        auto fim = s.texto.find('\n', pos);
        return s.texto.substr(pos + 11, fim - pos - 11);
    }
    std::string esperar_janela(Processo& p) {
        std::string id;
        std::size_t vistas = 0;
        bool apareceu = esperar_ate([&] {
            auto ids = janelas_visiveis();
            vistas = ids.size();
            if (ids.size() == 1) {
                id = ids[0];
            }
            return !id.empty() || ::kill(p.pid(), 0) != 0;
        });
        EXPECT_TRUE(apareceu && !id.empty())
            << "a janela não apareceu (" << vistas << " janelas do player na tela "
            << servidor_->tela() << ", processo " << (::kill(p.pid(), 0) == 0 ? "vivo" : "saiu")
            << "); saída: " << p.saida_lida();
        return id;
    }

    PastaTemporaria dados_;
    PastaTemporaria config_;
    std::unique_ptr<ServidorX> servidor_;
    std::vector<std::unique_ptr<Processo>> players_;
};

TEST_F(JanelaDoExecutavel, AbreAJanelaVisivelComTituloEMinimo) {
    Processo& player = iniciar_player();
    std::string id = esperar_janela(player);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(estado_mapa(id), "IsViewable");
    auto propriedades = x({"xprop", "-id", id, "WM_NAME", "WM_CLASS", "WM_NORMAL_HINTS"});
    EXPECT_NE(propriedades.texto.find("WM_NAME(STRING) = \"Zafo Player\""), std::string::npos)
        << propriedades.texto;
    EXPECT_NE(propriedades.texto.find("\"zafo-player\""), std::string::npos) << propriedades.texto;
    EXPECT_NE(propriedades.texto.find("minimum size: 640 by 420"), std::string::npos)
        << propriedades.texto;
    auto icone = x({"xprop", "-id", id, "-notype", "_NET_WM_ICON"});
    EXPECT_EQ(icone.texto.find("not found"), std::string::npos) << icone.texto.substr(0, 200);
    EXPECT_EQ(::kill(player.pid(), 0), 0);
    // O ícone veio de um PNG: a librsvg não entrou no processo da janela.
    EXPECT_EQ(teste::ler_texto("/proc/" + std::to_string(player.pid()) + "/maps").find("librsvg"),
              std::string::npos);
    // O processo da página herdou o motor de JavaScript sem os otimizadores
    // nem a coleta por gerações, e os limites fixos do malloc. Ao ler os
    // ajustes, o glibc do processo filho corta o valor nos dois-pontos: cada
    // ajuste fica num pedaço.
    std::string ambiente_pagina;
    ASSERT_TRUE(esperar_ate([&] {
        auto filho = filho_chamado(player.pid(), "WebKitWebProces");
        ambiente_pagina = filho ? teste::ler_texto("/proc/" + std::to_string(*filho) + "/environ")
                                : std::string();
        return !ambiente_pagina.empty();
    })) << "o processo da página não apareceu";
    for (const char* pedaco :
         {"JSC_useDFGJIT=false", "JSC_useFTLJIT=false", "JSC_useGenerationalGC=false",
          "GLIBC_TUNABLES=glibc.malloc.mmap_threshold=262144",
          "glibc.malloc.trim_threshold=1048576", "glibc.malloc.arena_max=2"}) {
        EXPECT_NE(
            (std::string(1, '\0') + ambiente_pagina).find(std::string(1, '\0') + pedaco + '\0'),
            std::string::npos)
            << pedaco;
    }
}

TEST_F(JanelaDoExecutavel, SegundaCopiaTrazAJanelaEscondidaDaPrimeiraESai) {
    Processo& primeira = iniciar_player();
    std::string id = esperar_janela(primeira);
    ASSERT_FALSE(id.empty());
    // Tira a janela da tela, como quando ela está escondida na bandeja.
    ASSERT_EQ(x({"xdotool", "windowunmap", id}).codigo, 0);
    ASSERT_TRUE(esperar_ate([&] { return estado_mapa(id) == "IsUnMapped"; }));
    EXPECT_TRUE(janelas_visiveis().empty());

    Processo& segunda = iniciar_player();
    EXPECT_EQ(segunda.esperar(), plataforma::CODIGO_FIM_PEDIDO) << segunda.erro_padrao();
    EXPECT_TRUE(esperar_ate([&] { return estado_mapa(id) == "IsViewable"; }))
        << "a janela da primeira cópia não voltou";
    // Uma janela só, e a primeira cópia segue rodando. Esperada, e não lida
    // uma vez: sob carga a busca por nome vem vazia logo depois do mapa.
    std::vector<std::string> visiveis;
    EXPECT_TRUE(esperar_ate([&] {
        visiveis = janelas_visiveis();
        return visiveis == std::vector<std::string>{id};
    })) << visiveis.size()
        << " janelas visíveis";
    EXPECT_EQ(::kill(primeira.pid(), 0), 0);
}

TEST_F(JanelaDoExecutavel, SemTelaOInicioFalhaComAMensagem) {
    Ambiente a = ambiente();
    a.push_back({"DISPLAY", ""});
    a.push_back({"WAYLAND_DISPLAY", ""});
    Processo& player = *players_.emplace_back(
        std::make_unique<Processo>(std::vector<std::string>{ZAFO_EXECUTAVEL, "--tocador"}, a));
    int codigo = player.esperar();
    std::string erro = player.erro_padrao();
    EXPECT_NE(codigo, 0);
    EXPECT_NE(erro.find("erro ao iniciar o Zafo Player: não há tela disponível"), std::string::npos)
        << erro;
}

} // namespace
} // namespace zafo

// A concha com janela no Windows: um laço de mensagens Win32 com uma janela
// escondida de nível superior (tarefas postadas, o ícone da bandeja e o
// TaskbarCreated) e a página no Microsoft Edge em modo de aplicativo (--app),
// com o perfil na pasta de dados. O Edge abre duas janelas da mesma origem:
// a que toca, que a concha esconde e que vive enquanto o programa roda
// (trocada de tempos em tempos por uma sucessora, também escondida), e a
// das telas, que o usuário vê e pode fechar sem a música parar. O WebView2
// embutido pode ocupar o lugar do Edge atrás desta mesma interface
// (plataforma/concha/concha.hpp) quando o SDK estiver nas nossas fontes.
#include "base/guarda.hpp"
#include "base/log.hpp"
#include "plataforma/concha/concha.hpp"
#include "plataforma/concha/windows/bandeja_windows.hpp"
#include "plataforma/concha/windows/navegador_edge.hpp"
#include "plataforma/concha/windows/recuo.hpp"
#include "plataforma/erro_sistema.hpp"
#include "plataforma/pastas.hpp"
#include "plataforma/windows/texto_windows.hpp"
#include "plataforma/windows/windows_incluir.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace zafo {
namespace {

using plataforma::windows::achar_navegador;
using plataforma::windows::Bandeja;
using plataforma::windows::encerrar_navegador_que_sobrou;
using plataforma::windows::janelas_de_pagina;
using plataforma::windows::novo_job_do_navegador;
using plataforma::windows::processos_do_job;
using plataforma::windows::RecuoRelancamento;
using Relogio = std::chrono::steady_clock;

constexpr UINT MENSAGEM_TAREFA = WM_APP + 2;
constexpr UINT_PTR RELOGIO_VISTORIA = 1;
constexpr UINT_PTR RELOGIO_RELANCAR = 2;
constexpr UINT_PTR RELOGIO_FECHAR_ANTERIOR = 3;
// As janelas do navegador são de outro processo: a concha as confere assim.
constexpr UINT VISTORIA_MS = 250;
// Um lançamento cuja janela não aparece neste tempo falhou.
constexpr auto PRAZO_JANELA = std::chrono::seconds(30);
constexpr const wchar_t* CLASSE = L"ZafoPlayerConcha";

// O que um lançamento abre. A sucessora tem o papel da que toca, mas o
// endereço e o destino da janela são outros.
enum class Abertura { tocador, telas, sucessora };

const char* nome_abertura(Abertura abertura) {
    switch (abertura) {
    case Abertura::tocador:
        return "a que toca";
    case Abertura::telas:
        return "a das telas";
    case Abertura::sucessora:
        return "a sucessora da que toca";
    }
    return "a página";
}

class ConchaEdge final : public Concha {
public:
    ConchaEdge(AcoesConcha acoes, std::filesystem::path pasta_dados, std::wstring navegador)
        : acoes_(std::move(acoes)), perfil_((pasta_dados / L"web").native()),
          navegador_(std::move(navegador)) {}

    ~ConchaEdge() override {
        bandeja_.reset();
        if (job_) {
            TerminateJobObject(job_, 0);
            CloseHandle(job_);
        }
        if (janela_) {
            DestroyWindow(janela_);
        }
    }

    Resultado<void, std::string> montar() {
        job_ = novo_job_do_navegador();
        if (!job_) {
            return falha("não consegui criar o job do navegador: " +
                         plataforma::texto_ultimo_erro());
        }
        WNDCLASSEXW classe{};
        classe.cbSize = sizeof classe;
        classe.lpfnWndProc = &ConchaEdge::procedimento;
        classe.hInstance = GetModuleHandleW(nullptr);
        classe.lpszClassName = CLASSE;
        RegisterClassExW(&classe); // já registrada numa concha anterior: tudo bem
        // Nunca mostrada; WS_EX_TOOLWINDOW a tira do Alt+Tab mesmo assim.
        janela_ = CreateWindowExW(WS_EX_TOOLWINDOW, CLASSE, L"Zafo Player", WS_OVERLAPPED, 0, 0, 0,
                                  0, nullptr, nullptr, classe.hInstance, this);
        if (!janela_) {
            return falha("não consegui criar a janela da concha: " +
                         plataforma::texto_ultimo_erro());
        }
        mensagem_barra_ = RegisterWindowMessageW(L"TaskbarCreated");
        // Sem isto o Windows filtra o TaskbarCreated para um processo elevado.
        ChangeWindowMessageFilterEx(janela_, mensagem_barra_, MSGFLT_ALLOW, nullptr);
        plataforma::windows::AcoesBandeja acoes{[this] { trazer_para_frente(); },
                                                acoes_.pedir_pausa, acoes_.pedir_pulo,
                                                [this] { encerrar(0); }};
        bandeja_ = Bandeja::criar(janela_, std::move(acoes));
        return {};
    }

    void postar(std::function<void()> tarefa) override {
        {
            std::lock_guard trava(trava_);
            tarefas_.push_back(std::move(tarefa));
        }
        PostMessageW(janela_, MENSAGEM_TAREFA, 0, 0);
    }

    int executar(std::function<std::string(PapelPagina)> url_da_pagina) override {
        url_da_pagina_ = std::move(url_da_pagina);
        encerrar_navegador_que_sobrou(perfil_);
        a_lancar_ = {Abertura::tocador, Abertura::telas};
        lancar_proximo();
        SetTimer(janela_, RELOGIO_VISTORIA, VISTORIA_MS, nullptr);
        MSG msg{};
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        KillTimer(janela_, RELOGIO_VISTORIA);
        // O processo sai sem destrutores: o ícone e o navegador saem aqui.
        bandeja_.reset();
        TerminateJobObject(job_, 0);
        return codigo_;
    }

    void encerrar(int codigo) override {
        postar([this, codigo] {
            codigo_ = codigo;
            TerminateJobObject(job_, 0);
            PostQuitMessage(codigo);
        });
    }

    // Uma sucessora por vez, e só ao lado da que toca que ela vai suceder.
    void abrir_sucessora() override {
        if (!tocador_ || sucessora_a_caminho() || sucessora_) {
            log::alvo(log::ALVO_LIB)
                ->info("sucessora não aberta: {}",
                       tocador_ ? "já há uma" : "não há janela que toca a renovar");
            return;
        }
        pedir(Abertura::sucessora);
    }

    // A janela aparece antes de a página carregar: a sucessora que pede para
    // assumir já foi vista. Se não, assume quando aparecer.
    void assumir_sucessora() override {
        if (sucessora_) {
            trocar_tocador();
        } else if (sucessora_a_caminho()) {
            assumir_ao_abrir_ = true;
        } else {
            log::alvo(log::ALVO_LIB)->info("nenhuma sucessora para assumir");
        }
    }

    // Mostra, restaura e dá foco à janela das telas; sumida, abre outra.
    void trazer_para_frente() override {
        if (!telas_) {
            pedir(Abertura::telas);
            return;
        }
        ShowWindow(telas_, SW_SHOW);
        if (IsIconic(telas_)) {
            ShowWindow(telas_, SW_RESTORE);
        }
        SetForegroundWindow(telas_);
    }

    Resultado<void, std::string> definir_texto_pausar(const std::string& texto) override {
        bandeja_->definir_texto_pausar(texto);
        return {};
    }
    Resultado<void, std::string> definir_pular_habilitado(bool habilitado) override {
        bandeja_->definir_pular_habilitado(habilitado);
        return {};
    }

private:
    struct Lancamento {
        Abertura abertura;
        Relogio::time_point em;
    };

    // A janela da que toca de antes, fechada quando o fade dela acaba.
    struct Anterior {
        HWND janela;
        Relogio::time_point fechar_em;
    };

    bool na_fila_ou_pendente(Abertura abertura) const {
        return (pendente_ && pendente_->abertura == abertura) ||
               std::find(a_lancar_.begin(), a_lancar_.end(), abertura) != a_lancar_.end();
    }

    bool sucessora_a_caminho() const { return na_fila_ou_pendente(Abertura::sucessora); }

    // Uma abertura na fila, se já não estiver nela nem esperando a janela.
    void pedir(Abertura abertura) {
        if (na_fila_ou_pendente(abertura)) {
            return;
        }
        a_lancar_.push_back(abertura);
        lancar_proximo();
    }

    std::string endereco(Abertura abertura) const {
        switch (abertura) {
        case Abertura::tocador:
            return url_da_pagina_(PapelPagina::tocador);
        case Abertura::telas:
            return url_da_pagina_(PapelPagina::telas);
        case Abertura::sucessora:
            return endereco_de_sucessora(url_da_pagina_(PapelPagina::tocador));
        }
        return {};
    }

    // Um lançamento por vez: a próxima janela que aparece é a do pedido.
    void lancar_proximo() {
        while (!pendente_ && !a_lancar_.empty()) {
            Abertura abertura = a_lancar_.front();
            a_lancar_.pop_front();
            auto url = plataforma::windows::largo(endereco(abertura));
            if (auto r = plataforma::windows::lancar_navegador(navegador_, perfil_, url, job_);
                !r) {
                log::alvo(log::ALVO_LIB)
                    ->error("não consegui abrir a janela ({}): {}", nome_abertura(abertura),
                            r.erro());
                nao_abriu(abertura);
                continue;
            }
            pendente_ = Lancamento{abertura, Relogio::now()};
            if (abertura == Abertura::tocador) {
                recuo_.lancou(pendente_->em);
            }
        }
    }

    // A cada volta: a janela pedida apareceu? alguma das duas sumiu?
    void vistoriar() {
        auto processos = processos_do_job(job_);
        adotar_janela_nova(processos);
        bool sem_tocador = tocador_ && !IsWindow(tocador_);
        bool sem_telas = telas_ && !IsWindow(telas_);
        if (sem_tocador) {
            tocador_ = nullptr;
        }
        if (sem_telas) {
            telas_ = nullptr;
        }
        if (sucessora_ && !IsWindow(sucessora_)) {
            esquecer_sucessora("fechou antes de assumir");
        }
        std::erase_if(conhecidas_, [](HWND h) { return !IsWindow(h); });
        // Um HWND que sumiu pode voltar noutra janela: nenhuma estranha fecha.
        std::erase_if(anteriores_, [](const Anterior& a) { return !IsWindow(a.janela); });
        if (sem_telas && !sem_tocador) {
            telas_fechada();
        }
        if (sem_tocador) {
            // As duas de uma vez: o navegador caiu, não foi o usuário.
            reabrir_telas_ = reabrir_telas_ || sem_telas;
            descartar_sucessora();
            tocador_sumiu();
        }
        conferir_pendente(processos);
    }

    void adotar_janela_nova(const std::set<DWORD>& processos) {
        if (!pendente_) {
            return;
        }
        for (HWND h : janelas_de_pagina(processos)) {
            if (conhecidas_.count(h)) {
                continue;
            }
            conhecidas_.insert(h);
            Abertura abertura = pendente_->abertura;
            pendente_.reset();
            log::alvo(log::ALVO_LIB)->info("janela aberta: {}", nome_abertura(abertura));
            receber_janela(abertura, h);
            lancar_proximo();
            return;
        }
    }

    void receber_janela(Abertura abertura, HWND h) {
        switch (abertura) {
        case Abertura::tocador:
            tocador_ = h;
            ShowWindow(h, SW_HIDE);
            break;
        case Abertura::telas:
            telas_ = h;
            ShowWindow(h, SW_SHOWMAXIMIZED);
            SetForegroundWindow(h);
            break;
        case Abertura::sucessora:
            receber_sucessora(h);
            break;
        }
    }

    // Escondida como a que toca. Se a que toca sumiu enquanto ela abria, não
    // há a quem suceder: o relançamento já abre outra.
    void receber_sucessora(HWND h) {
        ShowWindow(h, SW_HIDE);
        if (!tocador_) {
            PostMessageW(h, WM_CLOSE, 0, 0);
            esquecer_sucessora("a que toca sumiu antes");
            return;
        }
        sucessora_ = h;
        if (assumir_ao_abrir_) {
            trocar_tocador();
        }
    }

    // A sucessora passa a ser a janela vigiada; a de antes fecha no fim do
    // fade dela, sem contar como a que toca que sumiu.
    void trocar_tocador() {
        HWND anterior = std::exchange(tocador_, std::exchange(sucessora_, nullptr));
        assumir_ao_abrir_ = false;
        log::alvo(log::ALVO_LIB)
            ->info("a sucessora passou a ser a que toca; a anterior fecha em {} s",
                   ESPERA_FECHAR_ANTERIOR.count());
        if (anterior) {
            anteriores_.push_back({anterior, Relogio::now() + ESPERA_FECHAR_ANTERIOR});
            marcar_fechamento();
        }
    }

    void marcar_fechamento() {
        if (anteriores_.empty()) {
            KillTimer(janela_, RELOGIO_FECHAR_ANTERIOR);
            return;
        }
        auto falta = std::chrono::duration_cast<std::chrono::milliseconds>(
            anteriores_.front().fechar_em - Relogio::now());
        SetTimer(janela_, RELOGIO_FECHAR_ANTERIOR,
                 static_cast<UINT>(std::max<long long>(1, falta.count())), nullptr);
    }

    // Fechadas como o usuário as fecharia, as anteriores cujo fade acabou.
    void fechar_anteriores() {
        auto agora = Relogio::now();
        while (!anteriores_.empty() && anteriores_.front().fechar_em <= agora) {
            HWND h = anteriores_.front().janela;
            anteriores_.pop_front();
            if (IsWindow(h)) {
                PostMessageW(h, WM_CLOSE, 0, 0);
                log::alvo(log::ALVO_LIB)->info("janela anterior da que toca fechada");
            }
        }
        marcar_fechamento();
    }

    // Sem a que toca não há a quem suceder: a sucessora sai junto e o
    // relançamento segue como sempre. Uma ainda abrindo sai ao aparecer.
    void descartar_sucessora() {
        std::erase(a_lancar_, Abertura::sucessora);
        if (sucessora_) {
            PostMessageW(sucessora_, WM_CLOSE, 0, 0);
            esquecer_sucessora("a que toca sumiu antes");
        }
    }

    void esquecer_sucessora(const char* motivo) {
        sucessora_ = nullptr;
        assumir_ao_abrir_ = false;
        log::alvo(log::ALVO_LIB)
            ->warn("sucessora da que toca esquecida ({}); um próximo pedido abre outra", motivo);
    }

    // O lançamento falhou ou a janela não veio.
    void nao_abriu(Abertura abertura) {
        if (abertura == Abertura::tocador) {
            tocador_sumiu();
        } else if (abertura == Abertura::sucessora) {
            esquecer_sucessora("a janela não abriu");
        }
    }

    // Sem processo nenhum no job, ou passado o prazo, a janela não vem mais.
    void conferir_pendente(const std::set<DWORD>& processos) {
        if (!pendente_ || (!processos.empty() && Relogio::now() - pendente_->em < PRAZO_JANELA)) {
            return;
        }
        Abertura abertura = pendente_->abertura;
        pendente_.reset();
        log::alvo(log::ALVO_LIB)
            ->warn("o navegador não abriu a janela ({})", nome_abertura(abertura));
        nao_abriu(abertura);
        lancar_proximo();
    }

    // O usuário fechou a janela das telas (o X ou Alt+F4).
    void telas_fechada() {
        bool continuar =
            !acoes_.continuar_com_janela_fechada || acoes_.continuar_com_janela_fechada();
        if (!continuar) {
            log::alvo(log::ALVO_LIB)->info("janela das telas fechada: o programa encerra");
            encerrar(0);
            return;
        }
        log::alvo(log::ALVO_LIB)->info("janela das telas fechada: a música continua");
    }

    // A janela que toca nunca some enquanto o programa roda: volta, com
    // espera crescente se ela não se firma.
    void tocador_sumiu() {
        if (relancar_marcado_) {
            return;
        }
        auto espera = recuo_.sumiu(Relogio::now());
        ++relancamentos_;
        log::alvo(log::ALVO_LIB)
            ->warn("a janela que toca sumiu; relançamento {} em {} ms", relancamentos_,
                   espera.count());
        relancar_marcado_ = true;
        SetTimer(janela_, RELOGIO_RELANCAR,
                 static_cast<UINT>(std::max<long long>(1, espera.count())), nullptr);
    }

    void relancar() {
        KillTimer(janela_, RELOGIO_RELANCAR);
        relancar_marcado_ = false;
        log::alvo(log::ALVO_LIB)
            ->info("relançamento {}: abrindo a janela que toca", relancamentos_);
        a_lancar_.push_front(Abertura::tocador);
        if (reabrir_telas_) {
            reabrir_telas_ = false;
            pedir(Abertura::telas);
        }
        lancar_proximo();
    }

    void recolocar_icone() {
        bool aceito = bandeja_ && bandeja_->recolocar();
        log::alvo(log::ALVO_LIB)
            ->info("a barra de tarefas recomeçou; ícone da bandeja recolocado: {}",
                   aceito ? "sim" : "não");
    }

    void rodar_tarefas() {
        std::deque<std::function<void()>> prontas;
        {
            std::lock_guard trava(trava_);
            prontas.swap(tarefas_);
        }
        for (auto& t : prontas) {
            guardar(log::ALVO_LIB, "tarefa da thread principal", t);
        }
    }

    static LRESULT CALLBACK procedimento(HWND h, UINT msg, WPARAM w, LPARAM l) {
        if (msg == WM_NCCREATE) {
            auto* criacao = reinterpret_cast<CREATESTRUCTW*>(l);
            SetWindowLongPtrW(h, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(criacao->lpCreateParams));
        }
        auto* c = reinterpret_cast<ConchaEdge*>(GetWindowLongPtrW(h, GWLP_USERDATA));
        if (!c) {
            return DefWindowProcW(h, msg, w, l);
        }
        switch (msg) {
        case MENSAGEM_TAREFA:
            c->rodar_tarefas();
            return 0;
        case WM_TIMER:
            if (w == RELOGIO_RELANCAR) {
                guardar(log::ALVO_LIB, "relançamento da janela", [c] { c->relancar(); });
            } else if (w == RELOGIO_VISTORIA) {
                guardar(log::ALVO_LIB, "vistoria das janelas", [c] { c->vistoriar(); });
            } else if (w == RELOGIO_FECHAR_ANTERIOR) {
                guardar(log::ALVO_LIB, "fechar a janela anterior", [c] { c->fechar_anteriores(); });
            }
            return 0;
        case WM_CLOSE:
            return 0; // a janela da concha só acaba com o programa
        case plataforma::windows::MENSAGEM_BANDEJA:
            if (c->bandeja_) {
                c->bandeja_->tratar(w, l);
            }
            return 0;
        default:
            if (msg == c->mensagem_barra_ && msg != 0) {
                guardar(log::ALVO_LIB, "recolocar o ícone", [c] { c->recolocar_icone(); });
                return 0;
            }
            return DefWindowProcW(h, msg, w, l);
        }
    }

    AcoesConcha acoes_;
    std::wstring perfil_;
    std::wstring navegador_;
    std::function<std::string(PapelPagina)> url_da_pagina_;
    HANDLE job_ = nullptr;
    HWND janela_ = nullptr;
    UINT mensagem_barra_ = 0;
    std::unique_ptr<Bandeja> bandeja_;
    HWND tocador_ = nullptr;
    HWND telas_ = nullptr;
    HWND sucessora_ = nullptr;
    bool assumir_ao_abrir_ = false;
    std::deque<Anterior> anteriores_;
    std::set<HWND> conhecidas_;
    std::optional<Lancamento> pendente_;
    std::deque<Abertura> a_lancar_;
    RecuoRelancamento recuo_;
    bool relancar_marcado_ = false;
    bool reabrir_telas_ = false;
    int relancamentos_ = 0;
    std::mutex trava_;
    std::deque<std::function<void()>> tarefas_;
    int codigo_ = 0;
};

} // namespace

Resultado<std::unique_ptr<Concha>, std::string> nova_concha_com_janela(AcoesConcha acoes,
                                                                       std::string /*icone_png*/) {
    auto dados = plataforma::pasta_dados();
    if (!dados) {
        return falha(dados.erro());
    }
    auto navegador = achar_navegador();
    if (!navegador) {
        return falha(std::string("não encontrei o Microsoft Edge para abrir a janela"));
    }
    auto concha = std::make_unique<ConchaEdge>(std::move(acoes), dados.valor(), *navegador);
    if (auto r = concha->montar(); !r) {
        return falha(r.erro());
    }
    return std::unique_ptr<Concha>(std::move(concha));
}

} // namespace zafo

// A concha com janela no Windows: um laço de mensagens Win32 com uma janela
// escondida de nível superior (tarefas postadas, o ícone da bandeja e o
// TaskbarCreated) e a página no Microsoft Edge em modo de aplicativo (--app),
// com o perfil na pasta de dados. O Edge abre duas janelas da mesma origem:
// a que toca, que a concha esconde e que vive enquanto o programa roda, e a
// das telas, que o usuário vê e pode fechar sem a música parar. O WebView2
// embutido pode ocupar o lugar do Edge atrás desta mesma interface
// (plataforma/concha/concha.hpp) quando o SDK estiver nas nossas fontes.
#include "base/guarda.hpp"
#include "base/log.hpp"
#include "base/versao.hpp"
#include "plataforma/concha/concha.hpp"
#include "plataforma/concha/windows/bandeja_windows.hpp"
#include "plataforma/concha/windows/recuo.hpp"
#include "plataforma/erro_sistema.hpp"
#include "plataforma/pastas.hpp"
#include "plataforma/windows/texto_windows.hpp"
#include "plataforma/windows/windows_incluir.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <set>
#include <vector>

namespace zafo {
namespace {

using plataforma::windows::Bandeja;
using plataforma::windows::RecuoRelancamento;
using Relogio = std::chrono::steady_clock;

constexpr UINT MENSAGEM_TAREFA = WM_APP + 2;
constexpr UINT_PTR RELOGIO_VISTORIA = 1;
constexpr UINT_PTR RELOGIO_RELANCAR = 2;
// As janelas do navegador são de outro processo: a concha as confere assim.
constexpr UINT VISTORIA_MS = 250;
// Um lançamento cuja janela não aparece neste tempo falhou.
constexpr auto PRAZO_JANELA = std::chrono::seconds(30);
constexpr const wchar_t* CLASSE = L"ZafoPlayerConcha";
// A janela de mensagens pela qual o Chromium (e o Edge) acha a cópia que já
// roda num perfil: o título é a pasta do perfil.
constexpr const wchar_t* CLASSE_PERFIL = L"Chrome_MessageWindow";

const char* nome_papel(PapelPagina papel) {
    switch (papel) {
    case PapelPagina::tocador:
        return "a que toca";
    case PapelPagina::telas:
        return "a das telas";
    case PapelPagina::unica:
        break;
    }
    return "a página";
}

// Onde o Edge está: o registro de App Paths (do usuário e da máquina), senão
// as pastas de instalação padrão.
std::optional<std::wstring> achar_edge() {
    for (HKEY raiz : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        wchar_t caminho[MAX_PATH] = {};
        DWORD tamanho = sizeof caminho;
        if (RegGetValueW(raiz,
                         L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe",
                         nullptr, RRF_RT_REG_SZ, nullptr, caminho, &tamanho) == ERROR_SUCCESS &&
            GetFileAttributesW(caminho) != INVALID_FILE_ATTRIBUTES) {
            return std::wstring(caminho);
        }
    }
    for (const wchar_t* variavel : {L"ProgramFiles(x86)", L"ProgramFiles", L"LocalAppData"}) {
        auto base = plataforma::windows::variavel_ambiente(variavel);
        if (!base) {
            continue;
        }
        auto caminho = std::filesystem::path(plataforma::windows::largo(*base)) / L"Microsoft" /
                       L"Edge" / L"Application" / L"msedge.exe";
        if (GetFileAttributesW(caminho.c_str()) != INVALID_FILE_ATTRIBUTES) {
            return caminho.native();
        }
    }
    return std::nullopt;
}

// O player de teste aceita um navegador substituto no lugar do Edge; o de
// lançamento só procura o Edge.
std::optional<std::wstring> achar_navegador() {
    if constexpr (ATUALIZACAO_DE_TESTE) {
        if (auto substituto = plataforma::windows::variavel_ambiente(L"ZAFO_NAVEGADOR_TESTE")) {
            return plataforma::windows::largo(*substituto);
        }
    }
    return achar_edge();
}

// O job do navegador: ele e tudo o que abrir acabam quando o último handle
// fecha, isto é, quando o player acaba, de qualquer jeito que acabe.
HANDLE novo_job_do_navegador() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) {
        return nullptr;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limites{};
    limites.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limites,
                                 sizeof limites)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

std::set<DWORD> processos_do_job(HANDLE job) {
    // Mais de 256 processos não cabem: vale a parte que veio (o navegador
    // principal entra primeiro).
    struct {
        JOBOBJECT_BASIC_PROCESS_ID_LIST lista;
        ULONG_PTR resto[255];
    } dados{};
    std::set<DWORD> processos;
    if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, &dados, sizeof dados,
                                   nullptr) &&
        GetLastError() != ERROR_MORE_DATA) {
        return processos;
    }
    for (DWORD i = 0; i < dados.lista.NumberOfProcessIdsInList && i < 256; ++i) {
        processos.insert(static_cast<DWORD>(dados.lista.ProcessIdList[i]));
    }
    return processos;
}

// As janelas de nível superior visíveis, sem dono e com título dos
// processos dados: as janelas de página do navegador.
std::vector<HWND> janelas_de_pagina(const std::set<DWORD>& processos) {
    struct Busca {
        const std::set<DWORD>* processos;
        std::vector<HWND> achadas;
    } busca{&processos, {}};
    EnumWindows(
        [](HWND h, LPARAM dados) -> BOOL {
            auto* b = reinterpret_cast<Busca*>(dados);
            DWORD dono = 0;
            GetWindowThreadProcessId(h, &dono);
            // O título sem mandar mensagem: um navegador travado não trava a concha.
            wchar_t titulo[2] = {};
            if (b->processos->count(dono) && IsWindowVisible(h) &&
                GetWindow(h, GW_OWNER) == nullptr && InternalGetWindowText(h, titulo, 2) > 0) {
                b->achadas.push_back(h);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&busca));
    return busca.achadas;
}

// Um navegador que ficou de uma execução anterior (o player morto antes do
// job existir, um Edge aberto à mão no perfil) receberia os nossos --app e
// abriria mais janelas tocando: ele acaba antes do primeiro lançamento.
void encerrar_navegador_que_sobrou(const std::wstring& perfil) {
    for (HWND h = FindWindowExW(HWND_MESSAGE, nullptr, CLASSE_PERFIL, perfil.c_str()); h;
         h = FindWindowExW(HWND_MESSAGE, nullptr, CLASSE_PERFIL, perfil.c_str())) {
        DWORD numero = 0;
        GetWindowThreadProcessId(h, &numero);
        HANDLE processo = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, numero);
        if (!processo) {
            log::alvo(log::ALVO_LIB)
                ->warn("um navegador ficou no perfil do player (processo {}) e não consegui "
                       "encerrá-lo: {}",
                       numero, plataforma::texto_ultimo_erro());
            return;
        }
        TerminateProcess(processo, 1);
        bool saiu = WaitForSingleObject(processo, 10'000) == WAIT_OBJECT_0;
        CloseHandle(processo);
        log::alvo(log::ALVO_LIB)
            ->info("navegador que ficou no perfil do player encerrado (processo {})", numero);
        if (!saiu) {
            return;
        }
    }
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
        a_lancar_ = {PapelPagina::tocador, PapelPagina::telas};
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

    void abrir_sucessora() override {}
    void assumir_sucessora() override {}

    // Mostra, restaura e dá foco à janela das telas; sumida, abre outra.
    void trazer_para_frente() override {
        if (!telas_) {
            pedir(PapelPagina::telas);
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
        PapelPagina papel;
        Relogio::time_point em;
    };

    // Um papel na fila, se já não estiver nela nem esperando a janela.
    void pedir(PapelPagina papel) {
        if ((pendente_ && pendente_->papel == papel) ||
            std::find(a_lancar_.begin(), a_lancar_.end(), papel) != a_lancar_.end()) {
            return;
        }
        a_lancar_.push_back(papel);
        lancar_proximo();
    }

    // Um lançamento por vez: a próxima janela que aparece é a do pedido.
    void lancar_proximo() {
        while (!pendente_ && !a_lancar_.empty()) {
            PapelPagina papel = a_lancar_.front();
            a_lancar_.pop_front();
            if (auto r = lancar(papel); !r) {
                log::alvo(log::ALVO_LIB)
                    ->error("não consegui abrir a janela ({}): {}", nome_papel(papel), r.erro());
                if (papel == PapelPagina::tocador) {
                    tocador_sumiu();
                }
                continue;
            }
            pendente_ = Lancamento{papel, Relogio::now()};
            if (papel == PapelPagina::tocador) {
                recuo_.lancou(pendente_->em);
            }
        }
    }

    // Autoplay sem gesto (a rádio começa sozinha), sem as telas de primeira
    // execução do navegador, sem redução de relógios nem de processos numa
    // janela escondida, perfil próprio em {dados}/web. Se o navegador do
    // perfil já roda, este processo lhe passa o endereço e sai: por isso a
    // concha vigia janelas, não o processo que lançou.
    Resultado<void, std::string> lancar(PapelPagina papel) {
        std::wstring url = plataforma::windows::largo(url_da_pagina_(papel));
        std::wstring linha =
            plataforma::windows::entre_aspas(navegador_) + L" --app=" +
            plataforma::windows::entre_aspas(url) + L" --user-data-dir=" +
            plataforma::windows::entre_aspas(perfil_) +
            L" --autoplay-policy=no-user-gesture-required --no-first-run "
            L"--no-default-browser-check --disable-background-timer-throttling "
            L"--disable-renderer-backgrounding --disable-backgrounding-occluded-windows "
            L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";
        STARTUPINFOW inicio{};
        inicio.cb = sizeof inicio;
        PROCESS_INFORMATION processo{};
        // Suspenso até entrar no job. Fora do job do vigia (que deixa sair):
        // o job da concha é que liga a vida do navegador à do player.
        DWORD modo = CREATE_SUSPENDED | CREATE_BREAKAWAY_FROM_JOB;
        BOOL criado = CreateProcessW(navegador_.c_str(), linha.data(), nullptr, nullptr, FALSE,
                                     modo, nullptr, nullptr, &inicio, &processo);
        if (!criado && GetLastError() == ERROR_ACCESS_DENIED) {
            // Num job que não deixa sair, o job da concha fica aninhado.
            criado = CreateProcessW(navegador_.c_str(), linha.data(), nullptr, nullptr, FALSE,
                                    CREATE_SUSPENDED, nullptr, nullptr, &inicio, &processo);
        }
        if (!criado) {
            return falha("não consegui abrir o navegador: " + plataforma::texto_ultimo_erro());
        }
        if (!AssignProcessToJobObject(job_, processo.hProcess)) {
            auto erro = plataforma::texto_ultimo_erro();
            TerminateProcess(processo.hProcess, 1);
            CloseHandle(processo.hThread);
            CloseHandle(processo.hProcess);
            return falha("não consegui pôr o navegador no job: " + erro);
        }
        ResumeThread(processo.hThread);
        CloseHandle(processo.hThread);
        CloseHandle(processo.hProcess);
        return {};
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
        std::erase_if(conhecidas_, [](HWND h) { return !IsWindow(h); });
        if (sem_telas && !sem_tocador) {
            telas_fechada();
        }
        if (sem_tocador) {
            // As duas de uma vez: o navegador caiu, não foi o usuário.
            reabrir_telas_ = reabrir_telas_ || sem_telas;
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
            PapelPagina papel = pendente_->papel;
            pendente_.reset();
            if (papel == PapelPagina::tocador) {
                tocador_ = h;
                ShowWindow(h, SW_HIDE);
            } else {
                telas_ = h;
                ShowWindow(h, SW_SHOWMAXIMIZED);
                SetForegroundWindow(h);
            }
            log::alvo(log::ALVO_LIB)->info("janela aberta: {}", nome_papel(papel));
            lancar_proximo();
            return;
        }
    }

    // Sem processo nenhum no job, ou passado o prazo, a janela não vem mais.
    void conferir_pendente(const std::set<DWORD>& processos) {
        if (!pendente_ || (!processos.empty() && Relogio::now() - pendente_->em < PRAZO_JANELA)) {
            return;
        }
        PapelPagina papel = pendente_->papel;
        pendente_.reset();
        log::alvo(log::ALVO_LIB)->warn("o navegador não abriu a janela ({})", nome_papel(papel));
        if (papel == PapelPagina::tocador) {
            tocador_sumiu();
        }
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
        a_lancar_.push_front(PapelPagina::tocador);
        if (reabrir_telas_) {
            reabrir_telas_ = false;
            pedir(PapelPagina::telas);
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
    std::set<HWND> conhecidas_;
    std::optional<Lancamento> pendente_;
    std::deque<PapelPagina> a_lancar_;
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

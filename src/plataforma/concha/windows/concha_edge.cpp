// A concha com janela no Windows: um laço de mensagens Win32 com uma janela
// só de mensagens (tarefas postadas e o ícone da bandeja) e a página aberta
// no Microsoft Edge em modo de aplicativo (--app), com o perfil na pasta de
// dados. O WebView2 embutido pode ocupar o lugar do Edge atrás desta mesma
// interface (plataforma/concha/concha.hpp) quando o SDK estiver nas nossas fontes.
#include "base/guarda.hpp"
#include "base/log.hpp"
#include "plataforma/concha/concha.hpp"
#include "plataforma/concha/windows/bandeja_windows.hpp"
#include "plataforma/erro_sistema.hpp"
#include "plataforma/pastas.hpp"
#include "plataforma/windows/texto_windows.hpp"
#include "plataforma/windows/windows_incluir.hpp"

#include <deque>
#include <mutex>

namespace zafo {
namespace {

using plataforma::windows::Bandeja;

constexpr UINT MENSAGEM_TAREFA = WM_APP + 2;
constexpr UINT MENSAGEM_EDGE_SAIU = WM_APP + 3;
constexpr const wchar_t* CLASSE = L"ZafoPlayerConcha";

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

class ConchaEdge final : public Concha {
public:
    ConchaEdge(AcoesConcha acoes, std::filesystem::path pasta_dados, std::wstring edge)
        : acoes_(std::move(acoes)), pasta_dados_(std::move(pasta_dados)), edge_(std::move(edge)) {}

    ~ConchaEdge() override {
        bandeja_.reset();
        soltar_edge();
        if (janela_) {
            DestroyWindow(janela_);
        }
    }

    Resultado<void, std::string> montar() {
        WNDCLASSEXW classe{};
        classe.cbSize = sizeof classe;
        classe.lpfnWndProc = &ConchaEdge::procedimento;
        classe.hInstance = GetModuleHandleW(nullptr);
        classe.lpszClassName = CLASSE;
        RegisterClassExW(&classe); // já registrada numa concha anterior: tudo bem
        janela_ = CreateWindowExW(0, CLASSE, L"Zafo Player", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  classe.hInstance, this);
        if (!janela_) {
            return falha("não consegui criar a janela de mensagens: " +
                         plataforma::texto_ultimo_erro());
        }
        mensagem_barra_ = RegisterWindowMessageW(L"TaskbarCreated");
        plataforma::windows::AcoesBandeja acoes{[this] { trazer_para_frente(); },
                                                acoes_.pedir_pausa, acoes_.pedir_pulo,
                                                [this] { encerrar(0); }};
        auto bandeja = Bandeja::criar(janela_, std::move(acoes));
        if (!bandeja) {
            return falha(bandeja.erro());
        }
        bandeja_ = std::move(bandeja.valor());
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
        if (auto r = abrir_edge(SW_SHOWMAXIMIZED); !r) {
            log::alvo(log::ALVO_LIB)->error("não consegui abrir a janela: {}", r.erro());
            return 1;
        }
        MSG msg{};
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        return codigo_;
    }

    void encerrar(int codigo) override {
        postar([this, codigo] {
            codigo_ = codigo;
            soltar_edge();
            PostQuitMessage(codigo);
        });
    }

    // A janela do Edge é de outro processo: acha a dele e a traz; se ele já
    // saiu, abre de novo.
    void trazer_para_frente() override {
        HWND janela = janela_do_edge();
        if (!janela) {
            if (auto r = abrir_edge(SW_SHOWMAXIMIZED); !r) {
                log::alvo(log::ALVO_LIB)->warn("não consegui abrir a janela: {}", r.erro());
            }
            return;
        }
        ShowWindow(janela, SW_SHOW);
        if (IsIconic(janela)) {
            ShowWindow(janela, SW_RESTORE);
        }
        SetForegroundWindow(janela);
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
    // Autoplay sem gesto (a rádio começa sozinha), sem as telas de primeira
    // execução do navegador, perfil próprio em {dados}/web.
    Resultado<void, std::string> abrir_edge(WORD mostrar) {
        soltar_edge();
        // Cada abertura leva um código novo: o de antes já foi usado ou venceu.
        std::wstring url = plataforma::windows::largo(url_da_pagina_(PapelPagina::unica));
        std::wstring linha = L"\"" + edge_ + L"\" --app=\"" + url + L"\" --user-data-dir=\"" +
                             (pasta_dados_ / L"web").native() +
                             L"\" --autoplay-policy=no-user-gesture-required --no-first-run "
                             L"--no-default-browser-check --disable-background-timer-throttling "
                             L"--disable-renderer-backgrounding";
        STARTUPINFOW inicio{};
        inicio.cb = sizeof inicio;
        inicio.dwFlags = STARTF_USESHOWWINDOW;
        inicio.wShowWindow = mostrar;
        PROCESS_INFORMATION processo{};
        if (!CreateProcessW(edge_.c_str(), linha.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            nullptr, &inicio, &processo)) {
            return falha("não consegui abrir o Edge: " + plataforma::texto_ultimo_erro());
        }
        CloseHandle(processo.hThread);
        edge_processo_ = processo.hProcess;
        edge_id_ = processo.dwProcessId;
        // Quando o Edge sai (o X da janela), a thread principal decide.
        RegisterWaitForSingleObject(
            &espera_, edge_processo_,
            [](PVOID janela, BOOLEAN) {
                PostMessageW(static_cast<HWND>(janela), MENSAGEM_EDGE_SAIU, 0, 0);
            },
            janela_, INFINITE, WT_EXECUTEONLYONCE);
        return {};
    }

    void soltar_edge() {
        if (espera_) {
            UnregisterWaitEx(espera_, INVALID_HANDLE_VALUE);
            espera_ = nullptr;
        }
        if (edge_processo_) {
            CloseHandle(edge_processo_);
            edge_processo_ = nullptr;
        }
        edge_id_ = 0;
    }

    // O X fecha o Edge, e a página com ele. Continuar com a janela fechada:
    // a página volta minimizada e a rádio segue da próxima escolha.
    void edge_saiu() {
        if (!edge_processo_) {
            return;
        }
        bool continuar =
            !acoes_.continuar_com_janela_fechada || acoes_.continuar_com_janela_fechada();
        if (!continuar) {
            encerrar(0);
            return;
        }
        if (auto r = abrir_edge(SW_SHOWMINNOACTIVE); !r) {
            log::alvo(log::ALVO_LIB)->warn("não consegui reabrir a página: {}", r.erro());
        }
    }

    HWND janela_do_edge() const {
        struct Busca {
            DWORD processo;
            HWND achada;
        } busca{edge_id_, nullptr};
        if (busca.processo == 0) {
            return nullptr;
        }
        EnumWindows(
            [](HWND h, LPARAM dados) -> BOOL {
                auto* b = reinterpret_cast<Busca*>(dados);
                DWORD dono = 0;
                GetWindowThreadProcessId(h, &dono);
                if (dono == b->processo && GetWindow(h, GW_OWNER) == nullptr &&
                    GetWindowTextLengthW(h) > 0) {
                    b->achada = h;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&busca));
        return busca.achada;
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
        case MENSAGEM_EDGE_SAIU:
            guardar(log::ALVO_LIB, "saída do Edge", [c] { c->edge_saiu(); });
            return 0;
        case plataforma::windows::MENSAGEM_BANDEJA:
            if (c->bandeja_) {
                c->bandeja_->tratar(l);
            }
            return 0;
        default:
            if (msg == c->mensagem_barra_ && c->bandeja_) {
                c->bandeja_->recolocar();
                return 0;
            }
            return DefWindowProcW(h, msg, w, l);
        }
    }

    AcoesConcha acoes_;
    std::filesystem::path pasta_dados_;
    std::wstring edge_;
    std::function<std::string(PapelPagina)> url_da_pagina_;
    HWND janela_ = nullptr;
    UINT mensagem_barra_ = 0;
    std::unique_ptr<Bandeja> bandeja_;
    HANDLE edge_processo_ = nullptr;
    HANDLE espera_ = nullptr;
    DWORD edge_id_ = 0;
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
    auto edge = achar_edge();
    if (!edge) {
        return falha(std::string("não encontrei o Microsoft Edge para abrir a janela"));
    }
    auto concha = std::make_unique<ConchaEdge>(std::move(acoes), dados.valor(), *edge);
    if (auto r = concha->montar(); !r) {
        return falha(r.erro());
    }
    return std::unique_ptr<Concha>(std::move(concha));
}

} // namespace zafo

// Um navegador de mentira para os testes da concha sob o wine, que se porta
// como o Chromium em modo de aplicativo no que a concha vê: para
// `--app=URL --user-data-dir=PASTA` abre uma janela de nível superior; uma
// segunda chamada com o mesmo perfil entrega o endereço à cópia que já roda
// (pela janela de mensagens com o perfil no título) e sai na hora; a cópia
// acaba quando a última janela fecha. O título traz o `papel` do endereço,
// para os testes distinguirem as janelas, o endereço inteiro e, como a página
// faz ao carregar, o token da ponte pelo qual ela trocou o código (#c=): com
// ele os testes falam com a ponte como a página da janela.
//
// Com ZAFO_SUBSTITUTO_FECHAR_ESCONDIDA=1 no ambiente, uma janela que alguém
// esconde fecha sozinha: a janela que toca que não para de cair.
#include "plataforma/windows/windows_incluir.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

constexpr const wchar_t* CLASSE_PERFIL = L"Chrome_MessageWindow";
constexpr const wchar_t* CLASSE_PAGINA = L"ZafoNavegadorSubstituto";
constexpr ULONG_PTR ABRIR_ENDERECO = 1;

struct Estado {
    HWND perfil = nullptr;
    int janelas = 0;
    bool fechar_escondida = false;
};

std::wstring papel_do_endereco(const std::wstring& url) {
    auto inicio = url.find(L"papel=");
    if (inicio == std::wstring::npos) {
        return L"unica";
    }
    inicio += 6;
    auto fim = url.find_first_of(L"&#", inicio);
    return url.substr(inicio, fim == std::wstring::npos ? std::wstring::npos : fim - inicio);
}

// O corpo da resposta de um POST com JSON à ponte em 127.0.0.1:porta.
std::string postar_na_ponte(int porta, const std::string& caminho, const std::string& json) {
    WSADATA wsa{};
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        return {};
    }
    std::string resposta;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in destino{};
    destino.sin_family = AF_INET;
    destino.sin_port = htons(static_cast<u_short>(porta));
    destino.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    DWORD prazo_ms = 10'000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&prazo_ms),
               sizeof prazo_ms);
    if (s != INVALID_SOCKET &&
        connect(s, reinterpret_cast<sockaddr*>(&destino), sizeof destino) == 0) {
        std::string pedido =
            "POST " + caminho + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(porta) +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(json.size()) +
            "\r\nConnection: close\r\n\r\n" + json;
        send(s, pedido.data(), static_cast<int>(pedido.size()), 0);
        char pedaco[1024];
        for (int n; (n = recv(s, pedaco, sizeof pedaco, 0)) > 0;) {
            resposta.append(pedaco, static_cast<size_t>(n));
        }
    }
    if (s != INVALID_SOCKET) {
        closesocket(s);
    }
    WSACleanup();
    auto corpo = resposta.find("\r\n\r\n");
    return corpo == std::string::npos ? std::string() : resposta.substr(corpo + 4);
}

// O código de uso único do fragmento trocado pelo token; vazio sem código ou
// com a troca recusada. O endereço da ponte é só ASCII.
std::wstring trocar_codigo(const std::wstring& url_larga) {
    std::string url(url_larga.begin(), url_larga.end());
    const std::string origem = "http://127.0.0.1:";
    auto codigo = url.find("#c=");
    if (url.rfind(origem, 0) != 0 || codigo == std::string::npos) {
        return {};
    }
    int porta = std::atoi(url.c_str() + origem.size());
    std::string corpo =
        postar_na_ponte(porta, "/sessao", "{\"codigo\":\"" + url.substr(codigo + 3) + "\"}");
    const std::string chave = "\"token\":\"";
    auto inicio = corpo.find(chave);
    if (inicio == std::string::npos) {
        return {};
    }
    inicio += chave.size();
    auto fim = corpo.find('"', inicio);
    return fim == std::string::npos ? std::wstring()
                                    : std::wstring(corpo.begin() + static_cast<long>(inicio),
                                                   corpo.begin() + static_cast<long>(fim));
}

// A janela aparece na hora, como a do navegador; o token entra no título
// quando a troca pela ponte volta, sem prender as mensagens da janela.
void abrir_janela(Estado& estado, const std::wstring& url) {
    std::wstring titulo = L"Navegador substituto - papel=" + papel_do_endereco(url) + L" " + url;
    HWND h = CreateWindowExW(0, CLASSE_PAGINA, titulo.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                             CW_USEDEFAULT, 640, 420, nullptr, nullptr, GetModuleHandleW(nullptr),
                             &estado);
    if (!h) {
        return;
    }
    ++estado.janelas;
    ShowWindow(h, SW_SHOW);
    std::thread([h, titulo, url] {
        if (auto token = trocar_codigo(url); !token.empty() && IsWindow(h)) {
            SetWindowTextW(h, (titulo + L" token=" + token).c_str());
        }
    }).detach();
}

LRESULT CALLBACK pagina(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_NCCREATE) {
        auto* criacao = reinterpret_cast<CREATESTRUCTW*>(l);
        SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(criacao->lpCreateParams));
    }
    auto* estado = reinterpret_cast<Estado*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (estado && msg == WM_SHOWWINDOW && !w && estado->fechar_escondida) {
        PostMessageW(h, WM_CLOSE, 0, 0);
    }
    if (estado && msg == WM_DESTROY && --estado->janelas == 0) {
        // Sem janelas o navegador acaba; o perfil sai primeiro para ninguém
        // lhe entregar um endereço que ele não abriria mais.
        DestroyWindow(estado->perfil);
        PostQuitMessage(0);
    }
    return DefWindowProcW(h, msg, w, l);
}

LRESULT CALLBACK perfil(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_NCCREATE) {
        auto* criacao = reinterpret_cast<CREATESTRUCTW*>(l);
        SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(criacao->lpCreateParams));
    }
    auto* estado = reinterpret_cast<Estado*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (estado && msg == WM_COPYDATA) {
        auto* dados = reinterpret_cast<COPYDATASTRUCT*>(l);
        if (dados->dwData != ABRIR_ENDERECO) {
            return FALSE;
        }
        std::wstring url(static_cast<const wchar_t*>(dados->lpData),
                         dados->cbData / sizeof(wchar_t));
        abrir_janela(*estado, url);
        return TRUE;
    }
    return DefWindowProcW(h, msg, w, l);
}

// Entrega o endereço à cópia que já roda no perfil. Falso se não há cópia ou
// se ela está acabando (então esta espera ela sair e vira o navegador).
bool entregar(const std::wstring& pasta, const std::wstring& url) {
    HWND outra = FindWindowExW(HWND_MESSAGE, nullptr, CLASSE_PERFIL, pasta.c_str());
    if (!outra) {
        return false;
    }
    COPYDATASTRUCT dados{ABRIR_ENDERECO, static_cast<DWORD>(url.size() * sizeof(wchar_t)),
                         const_cast<wchar_t*>(url.data())};
    DWORD_PTR resposta = 0;
    if (SendMessageTimeoutW(outra, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&dados),
                            SMTO_ABORTIFHUNG, 10'000, &resposta) &&
        resposta == TRUE) {
        return true;
    }
    DWORD numero = 0;
    GetWindowThreadProcessId(outra, &numero);
    if (HANDLE processo = OpenProcess(SYNCHRONIZE, FALSE, numero)) {
        WaitForSingleObject(processo, 10'000);
        CloseHandle(processo);
    }
    return false;
}

std::wstring valor_de(const wchar_t* argumento, const wchar_t* prefixo) {
    size_t n = wcslen(prefixo);
    return wcsncmp(argumento, prefixo, n) == 0 ? std::wstring(argumento + n) : std::wstring();
}

} // namespace

int WINAPI wWinMain(HINSTANCE instancia, HINSTANCE, PWSTR, int) {
    int n = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &n);
    std::wstring url;
    std::wstring pasta;
    for (int i = 1; i < n; ++i) {
        if (auto v = valor_de(argv[i], L"--app="); !v.empty()) {
            url = v;
        } else if (auto p = valor_de(argv[i], L"--user-data-dir="); !p.empty()) {
            pasta = p;
        }
    }
    LocalFree(argv);
    if (url.empty() || pasta.empty()) {
        std::fprintf(stderr, "uso: navegador_substituto --app=URL --user-data-dir=PASTA\n");
        return 2;
    }
    if (entregar(pasta, url)) {
        return 0;
    }
    Estado estado;
    wchar_t valor[8] = {};
    estado.fechar_escondida =
        GetEnvironmentVariableW(L"ZAFO_SUBSTITUTO_FECHAR_ESCONDIDA", valor, 8) > 0 &&
        valor[0] == L'1';
    WNDCLASSEXW classe{};
    classe.cbSize = sizeof classe;
    classe.hInstance = instancia;
    classe.lpfnWndProc = perfil;
    classe.lpszClassName = CLASSE_PERFIL;
    RegisterClassExW(&classe);
    classe.lpfnWndProc = pagina;
    classe.lpszClassName = CLASSE_PAGINA;
    RegisterClassExW(&classe);
    estado.perfil = CreateWindowExW(0, CLASSE_PERFIL, pasta.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE,
                                    nullptr, instancia, &estado);
    abrir_janela(estado, url);
    MSG msg{};
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}

/*
 * Keeps one running copy per data folder and user session. The first copy takes an exclusive lock
 * on a file in the data folder and serves a named pipe named after the session and a hash of that
 * folder. A later copy that finds the lock taken connects to that pipe and writes one short line,
 * retrying within PACIENCIA_DO_AVISO. InstanciaWindows runs one thread that serves one client at a
 * time on the single pipe instance, reads a bounded line with a deadline, disconnects and passes
 * the decoded notice to the callback. A shared lock on a second file marks a watcher, and
 * trava_ocupada tests a lock file without keeping it.
 */
#include "plataforma/instancia_unica.hpp"

#include "base/guarda.hpp"
#include "base/log.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/erro_sistema.hpp"
#include "plataforma/instancia_unica_sistema.hpp"
#include "plataforma/windows/instancia_unica_windows.hpp"
#include "plataforma/windows/texto_windows.hpp"
#include "plataforma/windows/windows_incluir.hpp"

#include <cstdio>
#include <sddl.h>
#include <thread>
#include <vector>

namespace zafo::plataforma {
namespace {

using Relogio = std::chrono::steady_clock;

// Quanto outra cópia insiste até a primeira atender: mais que o limite de
// leitura, para um cliente calado na frente não a fazer desistir.
constexpr std::chrono::milliseconds PACIENCIA_DO_AVISO{10000};
// Most bytes one notice line may take; it is also the pipe's input buffer size and the
// per-connection read cap in ler_linha.
constexpr DWORD TAMANHO_LINHA = 16;

// Hash estável da pasta de dados (FNV-1a de 64 bits do caminho).
std::wstring hash_da_pasta(const std::filesystem::path& dados) {
    std::error_code erro;
    // weakly_canonical resolves the path as far as it exists, so one folder spelled two ways gives
    // one name; on error the path is hashed as given.
    auto absoluto = std::filesystem::weakly_canonical(dados, erro);
    std::wstring texto = (erro ? dados : absoluto).native();
    std::uint64_t h = 14695981039346656037ull;
    for (wchar_t c : texto) {
        // Each UTF-16 unit is XORed in and then multiplied, with unsigned 64-bit wraparound, so
        // the hash depends on every unit and its order.
        h = (h ^ static_cast<std::uint16_t>(c)) * 1099511628211ull;
    }
    wchar_t nome[32];
    // Zero-padded to 16 lowercase hex digits, so every folder gives a suffix of fixed width.
    std::swprintf(nome, 32, L"%016llx", static_cast<unsigned long long>(h));
    return nome;
}

// Milliseconds left until fim, clamped to 0 once the deadline has passed; duration_cast truncates,
// so 900 microseconds left also gives 0.
DWORD ate(Relogio::time_point fim) {
    auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(fim - Relogio::now());
    return resta.count() <= 0 ? 0 : static_cast<DWORD>(resta.count());
}

// Owns one Win32 handle and closes it on destruction. Both INVALID_HANDLE_VALUE and null count as
// empty, since CreateFileW and CreateEventW report failure with different values. It can only be
// move-constructed, so each handle has one owner.
class Handle {
public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
    ~Handle() {
        if (valido()) {
            CloseHandle(h_);
        }
    }
    // The source is left empty so its destructor does not close the handle a second time.
    Handle(Handle&& outro) noexcept : h_(std::exchange(outro.h_, INVALID_HANDLE_VALUE)) {}
    Handle& operator=(Handle&&) = delete;
    bool valido() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

// Read/write sharing lets other copies open the same file to test its lock; exclusion comes from
// LockFileEx, not from the open.
Handle abrir_trava(const std::filesystem::path& arquivo, DWORD disposicao) {
    return Handle(CreateFileW(arquivo.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposicao,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Locks the file's first byte; modo chooses exclusive or shared and whether to fail at once
// instead of waiting. The lock lasts until the handle closes.
bool travar(const Handle& arquivo, DWORD modo) {
    OVERLAPPED inicio{};
    return LockFileEx(arquivo.get(), modo, 0, 1, 0, &inicio) != 0;
}

// "D:P(A;;GA;;;{SID})": só o próprio usuário abre o pipe ou cria outra ponta
// dele; nem herda permissões de cima.
Resultado<std::wstring, std::string> regras_so_do_usuario() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return falha(texto_ultimo_erro());
    }
    // Closes the token on every return below.
    Handle guarda(token);
    DWORD tamanho = 0;
    // This first call only asks for the needed size and is expected to fail; a size of 0 means
    // even that failed.
    GetTokenInformation(token, TokenUser, nullptr, 0, &tamanho);
    std::vector<unsigned char> dados(tamanho);
    if (tamanho == 0 || !GetTokenInformation(token, TokenUser, dados.data(), tamanho, &tamanho)) {
        return falha(texto_ultimo_erro());
    }
    wchar_t* sid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(dados.data())->User.Sid, &sid)) {
        return falha(texto_ultimo_erro());
    }
    std::wstring regras = L"D:P(A;;GA;;;" + std::wstring(sid) + L")";
    // The string from ConvertSidToStringSidW is freed with LocalFree once it has been copied.
    LocalFree(sid);
    return regras;
}

std::string pipe_tomado(const std::wstring& nome) {
    return "o canal de aviso entre cópias (" + windows::estreito(nome).value_or("?") +
           ") já foi aberto por outro programa; sem ele, outra cópia não acharia esta";
}

Resultado<Handle, std::string> criar_pipe(const std::wstring& nome) {
    // Um servidor que já tem o nome. No Windows, FILE_FLAG_FIRST_PIPE_INSTANCE
    // já recusa a criação; o wine ignora a flag e criaria uma ponta a mais.
    if (WaitNamedPipeW(nome.c_str(), 1) || GetLastError() != ERROR_FILE_NOT_FOUND) {
        return falha(pipe_tomado(nome));
    }
    auto regras = regras_so_do_usuario();
    if (!regras) {
        return falha("não consegui ler o usuário do processo: " + regras.erro());
    }
    PSECURITY_DESCRIPTOR descritor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            regras.valor().c_str(), SDDL_REVISION_1, &descritor, nullptr)) {
        return falha(texto_ultimo_erro());
    }
    // bInheritHandle FALSE keeps the pipe handle out of child processes.
    SECURITY_ATTRIBUTES atributos{sizeof atributos, descritor, FALSE};
    // Uma ponta só, reaproveitada a cada conexão: nenhum instante sem ela em
    // que outro processo possa criar a primeira.
    Handle pipe(CreateNamedPipeW(
        nome.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
        TAMANHO_LINHA, 0, &atributos));
    // Read before LocalFree, which may overwrite the thread's last error.
    const DWORD erro = GetLastError();
    LocalFree(descritor);
    if (pipe.valido()) {
        return pipe;
    }
    // Access denied or busy here means another process already holds an instance of this name.
    if (erro == ERROR_ACCESS_DENIED || erro == ERROR_PIPE_BUSY) {
        return falha(pipe_tomado(nome) + " (" + texto_erro_sistema(static_cast<int>(erro)) + ")");
    }
    return falha(texto_erro_sistema(static_cast<int>(erro)));
}

// Quem recebe o aviso de abrir traz a janela para a frente: o direito de
// fazê-lo vem desta cópia, a que o usuário abriu.
void ceder_primeiro_plano(HANDLE cliente) {
    ULONG servidor = 0;
    // If the server's process id cannot be read, any process is allowed to take the foreground
    // instead.
    if (GetNamedPipeServerProcessId(cliente, &servidor)) {
        AllowSetForegroundWindow(servidor);
    } else {
        AllowSetForegroundWindow(ASFW_ANY);
    }
}

// Holds the instance lock and the pipe for its whole life. Destroying it signals parar_ and joins
// the serving thread before the handles close, which frees the lock and the pipe name.
class InstanciaWindows final : public InstanciaUnica {
public:
    // Both events are manual-reset and start unsignalled; evento_ is reused as the completion
    // event of every overlapped operation on the pipe.
    InstanciaWindows(Handle trava, Handle pipe)
        : trava_(std::move(trava)), pipe_(std::move(pipe)),
          evento_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          parar_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

    ~InstanciaWindows() override {
        // parar_ stays signalled, so the thread sees it in whatever wait it is in or enters next.
        SetEvent(parar_.get());
        if (atendente_.joinable()) {
            atendente_.join();
        }
    }

    // Call at most once: assigning to atendente_ while it still holds a running thread calls
    // std::terminate. The callback runs on the serving thread, one notice at a time.
    void atender(std::function<void(AvisoInstancia)> ao_avisar) override {
        atendente_ = std::thread([this, ao_avisar = std::move(ao_avisar)] {
            for (;;) {
                auto conexao = uma_conexao();
                // Nothing back means a stop was asked or the pipe failed; either way the thread
                // ends.
                if (!conexao) {
                    return;
                }
                // A line that aviso_da_linha does not accept is dropped, and the next client is
                // served.
                if (auto aviso = aviso_da_linha(*conexao)) {
                    guardar(log::ALVO_LIB, "aviso de outra cópia", [&] { ao_avisar(*aviso); });
                }
            }
        });
    }

private:
    enum class Espera { pronta, parar, tempo };

    Espera esperar(DWORD limite) {
        HANDLE eventos[2] = {evento_.get(), parar_.get()};
        // Waits on both events at once; if both are signalled the lower index wins, so a finished
        // operation is taken before a stop.
        switch (WaitForMultipleObjects(2, eventos, FALSE, limite)) {
        case WAIT_OBJECT_0:
            return Espera::pronta;
        case WAIT_TIMEOUT:
            return Espera::tempo;
        // A failed wait counts as a stop, so the thread cannot spin.
        default:
            return Espera::parar;
        }
    }

    // Cancels and then blocks until the operation has really ended: the OVERLAPPED and the read
    // buffer live on the caller's stack and must not be written after it returns.
    void cancelar(OVERLAPPED& operacao) {
        CancelIoEx(pipe_.get(), &operacao);
        DWORD n = 0;
        GetOverlappedResult(pipe_.get(), &operacao, &n, TRUE);
    }

    // Espera um cliente, lê a linha dele com prazo e desconecta. Nada quando é
    // hora de parar.
    std::optional<std::string> uma_conexao() {
        OVERLAPPED operacao{};
        operacao.hEvent = evento_.get();
        // evento_ is manual-reset, so it is cleared before each operation, or an earlier
        // completion would look like this one.
        ResetEvent(evento_.get());
        if (!ConnectNamedPipe(pipe_.get(), &operacao)) {
            // Um cliente que já escreveu e fechou antes deixa ERROR_NO_DATA,
            // com a linha ainda por ler.
            const DWORD erro = GetLastError();
            if (erro == ERROR_IO_PENDING) {
                if (esperar(INFINITE) != Espera::pronta) {
                    cancelar(operacao);
                    return std::nullopt;
                }
            } else if (erro != ERROR_PIPE_CONNECTED && erro != ERROR_NO_DATA) {
                log::alvo(log::ALVO_LIB)
                    ->error("o canal de aviso entre cópias parou: {}",
                            texto_erro_sistema(static_cast<int>(erro)));
                return std::nullopt;
            }
        }
        bool parando = false;
        std::string linha = ler_linha(parando);
        // Always disconnects, even on a stop or a short read, so the single instance is free for
        // the next client.
        DisconnectNamedPipe(pipe_.get());
        if (parando) {
            return std::nullopt;
        }
        return linha;
    }

    // Até o "\n" ou LIMITE_LEITURA_AVISO: um cliente calado não segura o canal.
    std::string ler_linha(bool& parando) {
        // One deadline for the whole line, not per read, so a client sending a byte at a time
        // cannot stretch it.
        const auto fim = Relogio::now() + LIMITE_LEITURA_AVISO;
        std::string linha;
        // Each read asks only for the room left: after 10 bytes without a newline it asks for 6,
        // so the line never exceeds TAMANHO_LINHA.
        while (linha.size() < TAMANHO_LINHA && !linha.ends_with('\n')) {
            char buffer[TAMANHO_LINHA];
            OVERLAPPED operacao{};
            operacao.hEvent = evento_.get();
            ResetEvent(evento_.get());
            // A read that finishes at once still signals evento_, so the wait below returns pronta
            // without blocking.
            if (!ReadFile(pipe_.get(), buffer, TAMANHO_LINHA - static_cast<DWORD>(linha.size()),
                          nullptr, &operacao) &&
                GetLastError() != ERROR_IO_PENDING) {
                break; // o cliente fechou
            }
            // Once the deadline has passed, ate gives 0 and this becomes a poll; a timeout keeps
            // the partial line.
            const Espera espera = esperar(ate(fim));
            if (espera != Espera::pronta) {
                cancelar(operacao);
                // Only a stop makes uma_conexao return nothing; a timeout returns what was read.
                parando = espera == Espera::parar;
                break;
            }
            DWORD lidos = 0;
            // Zero bytes or a failed result, such as a broken pipe, ends the line here.
            if (!GetOverlappedResult(pipe_.get(), &operacao, &lidos, FALSE) || lidos == 0) {
                break;
            }
            linha.append(buffer, lidos);
        }
        return linha;
    }

    // Held only so the lock on the instance file lasts as long as this object.
    Handle trava_;
    Handle pipe_;
    Handle evento_;
    Handle parar_;
    std::thread atendente_;
};

// Keeps the watcher lock file open; the shared lock taken in marcar_vigia lasts as long as this
// object.
class MarcaWindows final : public MarcaDoVigia {
public:
    explicit MarcaWindows(Handle arquivo) : arquivo_(std::move(arquivo)) {}

private:
    Handle arquivo_;
};

} // namespace

namespace windows {

std::wstring nome_do_pipe(const std::filesystem::path& pasta_dados) {
    // A sessão no nome: cada sessão aberta no computador tem o seu.
    DWORD sessao = 0;
    // If the session id cannot be read, sessao stays 0. Example: session 1 gives
    // \\.\pipe\zafo-player-1- followed by the folder's 16 hex digits.
    ProcessIdToSessionId(GetCurrentProcessId(), &sessao);
    return L"\\\\.\\pipe\\zafo-player-" + std::to_wstring(sessao) + L"-" +
           hash_da_pasta(pasta_dados);
}

} // namespace windows

namespace instancia {

// Tries an exclusive lock that does not wait and releases it at once. A missing file or folder
// means not busy. A lock held elsewhere, shared or exclusive, gives ERROR_LOCK_VIOLATION and means
// busy. Other errors are reported.
Resultado<bool, std::string> trava_ocupada(const std::filesystem::path& arquivo) {
    Handle h = abrir_trava(arquivo, OPEN_EXISTING);
    if (!h.valido()) {
        const DWORD erro = GetLastError();
        if (erro == ERROR_FILE_NOT_FOUND || erro == ERROR_PATH_NOT_FOUND) {
            return false;
        }
        return falha(texto_erro_sistema(static_cast<int>(erro)));
    }
    if (travar(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY)) {
        OVERLAPPED inicio{};
        UnlockFileEx(h.get(), 0, 1, 0, &inicio);
        return false;
    }
    const DWORD erro = GetLastError();
    if (erro != ERROR_LOCK_VIOLATION) {
        return falha(texto_erro_sistema(static_cast<int>(erro)));
    }
    return true;
}

bool avisar_instancia(const std::filesystem::path& pasta_dados, AvisoInstancia aviso) {
    const std::wstring pipe = windows::nome_do_pipe(pasta_dados);
    const std::string_view linha = linha_do_aviso(aviso);
    // One deadline across all attempts.
    const auto fim = Relogio::now() + PACIENCIA_DO_AVISO;
    for (;;) {
        // Só identificação: quem atende não age em nome desta cópia.
        Handle h(CreateFileW(pipe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (h.valido()) {
            if (aviso == AvisoInstancia::abrir) {
                ceder_primeiro_plano(h.get());
            }
            DWORD escritos = 0;
            // One synchronous write; true only if every byte went through.
            return WriteFile(h.get(), linha.data(), static_cast<DWORD>(linha.size()), &escritos,
                             nullptr) &&
                   escritos == linha.size();
        }
        // Saved before the clock is read, so the reason for the failed open is kept.
        const DWORD erro = GetLastError();
        // The deadline is checked only after a failed open, so at least one attempt is always
        // made.
        if (Relogio::now() >= fim) {
            return false;
        }
        // Ocupado: outro cliente está na ponta única. Ausente: a primeira
        // cópia ainda está subindo o pipe.
        if (erro == ERROR_PIPE_BUSY) {
            // Waits at most one second at a time, so the deadline is checked again often.
            WaitNamedPipeW(pipe.c_str(), std::min<DWORD>(ate(fim), 1000));
        } else {
            Sleep(100);
        }
    }
}

} // namespace instancia

Resultado<TomadaInstancia, std::string>
tomar_instancia_unica(const std::filesystem::path& pasta_dados) {
    // The lock file lives in the data folder, so that folder is created first.
    if (auto r = criar_pastas(pasta_dados, true); !r) {
        return falha(r.erro().texto);
    }
    // OPEN_ALWAYS creates the lock file if it is missing; the file holds nothing, and only its
    // lock counts.
    Handle trava = abrir_trava(pasta_dados / instancia::NOME_TRAVA, OPEN_ALWAYS);
    if (!trava.valido()) {
        return falha(texto_ultimo_erro());
    }
    // If another process holds the lock, that copy is told to open and this call returns
    // JaRodando; a copy that does not answer in time is a failure.
    if (!travar(trava, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY)) {
        if (GetLastError() != ERROR_LOCK_VIOLATION) {
            return falha(texto_ultimo_erro());
        }
        if (!instancia::avisar_instancia(pasta_dados, AvisoInstancia::abrir)) {
            return falha(std::string("outra cópia está rodando e não respondeu"));
        }
        return TomadaInstancia(JaRodando{});
    }
    // Only the lock holder gets here, so no other copy for this folder creates the pipe at the
    // same time; on failure trava closes on return and the lock is released.
    auto pipe = criar_pipe(windows::nome_do_pipe(pasta_dados));
    if (!pipe) {
        return falha(pipe.erro());
    }
    return TomadaInstancia(std::unique_ptr<InstanciaUnica>(
        new InstanciaWindows(std::move(trava), std::move(pipe.valor()))));
}

Resultado<std::unique_ptr<MarcaDoVigia>, std::string>
marcar_vigia(const std::filesystem::path& pasta_dados) {
    if (auto r = criar_pastas(pasta_dados, true); !r) {
        return falha(r.erro().texto);
    }
    // A shared lock: several watchers can hold it at once, and while any does, trava_ocupada on
    // this file reports busy.
    Handle arquivo = abrir_trava(pasta_dados / instancia::NOME_TRAVA_VIGIA, OPEN_ALWAYS);
    // Dividida: espera só se um pedido de fim a confere neste instante.
    if (!arquivo.valido() || !travar(arquivo, 0)) {
        return falha(texto_ultimo_erro());
    }
    return std::unique_ptr<MarcaDoVigia>(new MarcaWindows(std::move(arquivo)));
}

} // namespace zafo::plataforma

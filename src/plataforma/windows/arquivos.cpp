#include "plataforma/arquivos.hpp"

#include "plataforma/chamadas_de_troca.hpp"
#include "plataforma/leitura_inteira.hpp"
#include "plataforma/windows/texto_windows.hpp"
#include "plataforma/windows/windows_incluir.hpp"

#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace zafo::plataforma {
namespace {

class Alca {
public:
    explicit Alca(HANDLE h) : h_(h) {}
    ~Alca() {
        if (valida()) {
            CloseHandle(h_);
        }
    }
    Alca(const Alca&) = delete;
    Alca& operator=(const Alca&) = delete;
    HANDLE get() const { return h_; }
    // Deixa de ser dona da alça e a devolve.
    HANDLE soltar() { return std::exchange(h_, INVALID_HANDLE_VALUE); }
    bool valida() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    // Fecha e devolve o erro do fechamento (0 se nenhum).
    int fechar() {
        BOOL ok = CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
        return ok ? 0 : static_cast<int>(GetLastError());
    }

private:
    HANDLE h_;
};

ErroSistema ultimo() {
    return ErroSistema::de(static_cast<int>(GetLastError()));
}

// Compartilhado como no POSIX: outro pode ler, trocar ou apagar o arquivo aberto.
constexpr DWORD COMPARTILHAR = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE abrir_leitura(const std::filesystem::path& caminho) {
    return CreateFileW(caminho.c_str(), GENERIC_READ, COMPARTILHAR, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

// Lê até `n` bytes, menos se o arquivo acabar antes. Devolve o erro ou 0.
int ler_tudo(HANDLE h, char* destino, std::size_t n, std::size_t& lidos) {
    lidos = 0;
    while (lidos < n) {
        DWORD pedir = static_cast<DWORD>(std::min<std::size_t>(n - lidos, 1u << 30));
        DWORD r = 0;
        if (!ReadFile(h, destino + lidos, pedir, &r, nullptr)) {
            return static_cast<int>(GetLastError());
        }
        if (r == 0) {
            break;
        }
        lidos += r;
    }
    return 0;
}

int escrever_tudo(HANDLE h, std::string_view dados) {
    while (!dados.empty()) {
        DWORD pedir = static_cast<DWORD>(std::min<std::size_t>(dados.size(), 1u << 30));
        DWORD escritos = 0;
        if (!WriteFile(h, dados.data(), pedir, &escritos, nullptr)) {
            return static_cast<int>(GetLastError());
        }
        dados.remove_prefix(escritos);
    }
    return 0;
}

int sincronizar(HANDLE h) {
    return FlushFileBuffers(h) ? 0 : static_cast<int>(GetLastError());
}

} // namespace

Resultado<ArquivoAberto, ErroSistema> ArquivoAberto::abrir(const std::filesystem::path& caminho) {
    Alca h(abrir_leitura(caminho));
    if (!h.valida()) {
        return falha(ultimo());
    }
    LARGE_INTEGER tamanho{};
    if (!GetFileSizeEx(h.get(), &tamanho)) {
        return falha(ultimo());
    }
    ArquivoAberto aberto(reinterpret_cast<std::intptr_t>(h.soltar()),
                         static_cast<std::uint64_t>(tamanho.QuadPart));
    return aberto;
}

void ArquivoAberto::fechar() {
    if (alca_ != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(alca_));
        alca_ = -1;
    }
}

Resultado<std::size_t, ErroSistema> ArquivoAberto::ler(std::span<char> destino) {
    std::size_t lidos = 0;
    if (int e = ler_tudo(reinterpret_cast<HANDLE>(alca_), destino.data(), destino.size(), lidos);
        e != 0) {
        return falha(ErroSistema::de(e));
    }
    return lidos;
}

namespace {

// No Windows, um leitor com o arquivo aberto impede a troca (acesso negado)
// até fechá-lo. As leituras do programa são curtas: tenta de novo por até 2 s
// antes de desistir.
bool trocar_nome(const std::filesystem::path& de, const std::filesystem::path& para, DWORD modo) {
    constexpr int TENTATIVAS = 200;
    for (int tentativa = 1;; ++tentativa) {
        if (MoveFileExW(de.c_str(), para.c_str(), modo)) {
            return true;
        }
        DWORD erro = GetLastError();
        bool em_uso = erro == ERROR_ACCESS_DENIED || erro == ERROR_SHARING_VIOLATION;
        if (!em_uso || tentativa == TENTATIVAS) {
            SetLastError(erro);
            return false;
        }
        Sleep(10);
    }
}

} // namespace

const ChamadasDeTroca& chamadas_do_sistema() {
    static const ChamadasDeTroca sistema{
        .gravar_arquivo = [](void* h) { return sincronizar(h); },
        .mover =
            [](const std::filesystem::path& de, const std::filesystem::path& para, DWORD modo) {
                return trocar_nome(de, para, modo) ? 0 : static_cast<int>(GetLastError());
            },
    };
    return sistema;
}

namespace {

// `privado` não muda nada aqui: a pasta de dados fica no perfil do usuário
// (LocalAppData), cuja permissão herdada já é só dele, do sistema e dos
// administradores. `esperar_disco` põe os dados no disco antes da troca e a
// troca de nome depois dela.
Resultado<void, ErroSistema> trocar_arquivo(const std::filesystem::path& caminho,
                                            std::string_view dados, bool esperar_disco,
                                            const ChamadasDeTroca& chamadas) {
    auto temporario = caminho_temporario(caminho);
    Alca h(CreateFileW(temporario.c_str(), GENERIC_WRITE, COMPARTILHAR, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valida()) {
        return falha(ultimo());
    }
    if (int e = escrever_tudo(h.get(), dados); e != 0) {
        return falha(ErroSistema::de(e));
    }
    // Os dados no disco antes da troca: depois de uma queda fica o antigo ou o
    // novo, nunca um arquivo vazio.
    if (esperar_disco) {
        if (int e = chamadas.gravar_arquivo(h.get()); e != 0) {
            return falha(ErroSistema::de(e));
        }
    }
    if (int e = h.fechar(); e != 0) {
        return falha(ErroSistema::de(e));
    }
    // WRITE_THROUGH: só volta com a troca de nome gravada no disco (o papel do
    // fsync da pasta no Linux).
    const DWORD modo = MOVEFILE_REPLACE_EXISTING | (esperar_disco ? MOVEFILE_WRITE_THROUGH : 0);
    if (int e = chamadas.mover(temporario, caminho, modo); e != 0) {
        DeleteFileW(temporario.c_str());
        return falha(ErroSistema::de(e));
    }
    return {};
}

Resultado<void, ErroSistema> sincronizar_arquivo(const std::filesystem::path& caminho) {
    Alca h(CreateFileW(caminho.c_str(), GENERIC_WRITE, COMPARTILHAR, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valida()) {
        return falha(ultimo());
    }
    if (int e = sincronizar(h.get()); e != 0) {
        return falha(ErroSistema::de(e));
    }
    return {};
}

} // namespace

Resultado<void, ErroSistema> substituir_arquivo(const std::filesystem::path& caminho,
                                                std::string_view dados, bool /*privado*/,
                                                const ChamadasDeTroca& chamadas) {
    return trocar_arquivo(caminho, dados, true, chamadas);
}

Resultado<void, ErroSistema> substituir_arquivo_sem_esperar(const std::filesystem::path& caminho,
                                                            std::string_view dados,
                                                            bool /*privado*/,
                                                            const ChamadasDeTroca& chamadas) {
    return trocar_arquivo(caminho, dados, false, chamadas);
}

// Sem o syncfs do Linux (esvaziar o volume inteiro pede administrador): cada
// arquivo da pasta e das de dentro, cujo FlushFileBuffers grava também os
// metadados dele, o nome novo incluído.
Resultado<void, ErroSistema> sincronizar_sistema_de_arquivos(const std::filesystem::path& pasta) {
    std::error_code erro;
    std::filesystem::recursive_directory_iterator it(pasta, erro);
    for (; !erro && it != std::filesystem::recursive_directory_iterator(); it.increment(erro)) {
        if (!it->is_regular_file(erro)) {
            continue;
        }
        if (auto r = sincronizar_arquivo(it->path()); !r) {
            if (r.erro().nao_existe()) {
                continue; // apagado depois da listagem: nada a gravar
            }
            return r;
        }
    }
    if (erro) {
        return falha(ErroSistema::de(erro.value()));
    }
    return {};
}

Resultado<void, ErroSistema> acrescentar_arquivo(const std::filesystem::path& caminho,
                                                 std::string_view dados) {
    Alca h(CreateFileW(caminho.c_str(), FILE_APPEND_DATA, COMPARTILHAR, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valida()) {
        return falha(ultimo());
    }
    if (int e = escrever_tudo(h.get(), dados); e != 0) {
        return falha(ErroSistema::de(e));
    }
    if (int e = sincronizar(h.get()); e != 0) {
        return falha(ErroSistema::de(e));
    }
    if (int e = h.fechar(); e != 0) {
        return falha(ErroSistema::de(e));
    }
    return {};
}

Resultado<void, ErroSistema> apagar_arquivo(const std::filesystem::path& caminho) {
    if (!DeleteFileW(caminho.c_str())) {
        return falha(ultimo());
    }
    return {};
}

Resultado<void, ErroSistema> criar_pastas(const std::filesystem::path& caminho, bool /*privada*/) {
    std::filesystem::path parcial;
    for (const auto& parte : caminho) {
        parcial /= parte;
        if (parte.empty() || parcial == caminho.root_path() || parcial == caminho.root_name() ||
            parte == parcial.root_directory()) {
            continue;
        }
        if (!CreateDirectoryW(parcial.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            return falha(ultimo());
        }
    }
    DWORD atributos = GetFileAttributesW(caminho.empty() ? L"." : caminho.c_str());
    if (atributos == INVALID_FILE_ATTRIBUTES) {
        return falha(ultimo());
    }
    if ((atributos & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return falha(ErroSistema::de(ERROR_DIRECTORY));
    }
    return {};
}

Resultado<std::size_t, ErroSistema> apagar_temporarios(const std::filesystem::path& pasta) {
    return apagar_temporarios_com(pasta, [](const std::filesystem::path& caminho) {
        if (DeleteFileW(caminho.c_str())) {
            return Resultado<bool, ErroSistema>(true);
        }
        if (GetLastError() == ERROR_FILE_NOT_FOUND) {
            return Resultado<bool, ErroSistema>(false);
        }
        return Resultado<bool, ErroSistema>(falha(ultimo()));
    });
}

std::optional<std::uint64_t> tamanho_arquivo(const std::filesystem::path& caminho) {
    WIN32_FILE_ATTRIBUTE_DATA info{};
    if (!GetFileAttributesExW(caminho.c_str(), GetFileExInfoStandard, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return std::nullopt;
    }
    return (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

bool e_arquivo_regular(const std::filesystem::path& caminho) {
    return tamanho_arquivo(caminho).has_value();
}

std::optional<std::string> texto_do_caminho(const std::filesystem::path& caminho) {
    return windows::estreito(caminho.native());
}

std::string caminho_para_log(const std::filesystem::path& caminho) {
    return texto_do_caminho(caminho).value_or("?");
}

namespace {

// Pelos atributos da listagem, sem abrir o item: uma pasta que é ponto de
// nova análise (link simbólico, junção, ponto de montagem) não é seguida. Um
// arquivo que é link vale o arquivo, como no Linux.
ItemListado::Tipo tipo_do_item(DWORD atributos) {
    if ((atributos & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return (atributos & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? ItemListado::Tipo::outro
                                                               : ItemListado::Tipo::pasta;
    }
    return (atributos & FILE_ATTRIBUTE_DEVICE) != 0 ? ItemListado::Tipo::outro
                                                    : ItemListado::Tipo::arquivo;
}

class Busca {
public:
    explicit Busca(HANDLE h) : h_(h) {}
    ~Busca() {
        if (h_ != INVALID_HANDLE_VALUE) {
            FindClose(h_);
        }
    }
    Busca(const Busca&) = delete;
    Busca& operator=(const Busca&) = delete;
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

} // namespace

std::optional<std::vector<ItemListado>> listar_pasta(const std::filesystem::path& pasta) {
    WIN32_FIND_DATAW dados{};
    Busca busca(FindFirstFileExW((pasta / L"*").c_str(), FindExInfoBasic, &dados,
                                 FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (busca.get() == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::vector<ItemListado> itens;
    do {
        std::wstring_view nome(dados.cFileName);
        if (nome == L"." || nome == L"..") {
            continue;
        }
        itens.push_back({pasta / std::wstring(nome), tipo_do_item(dados.dwFileAttributes)});
    } while (FindNextFileW(busca.get(), &dados));
    if (GetLastError() != ERROR_NO_MORE_FILES) {
        return std::nullopt;
    }
    return itens;
}

} // namespace zafo::plataforma

/*
 * Implements the Linux file operations over raw POSIX descriptors: opening and reading whole
 * files, replacement through a temporary and rename, appending with a sync, folder creation with
 * private modes, removal of temporaries, and listing. Descritor owns each descriptor so that every
 * early return closes it. Durable writes follow a fixed order: write, sync the file, close,
 * rename, then sync the parent folder. The sync and rename steps go through ChamadasDeTroca so
 * callers can substitute them; chamadas_do_sistema supplies the real calls.
 */
#include "plataforma/arquivos.hpp"

#include "base/texto.hpp"
#include "plataforma/chamadas_de_troca.hpp"
#include "plataforma/leitura_inteira.hpp"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zafo::plataforma {
namespace {

// Owns one descriptor, where a negative value means none. The destructor and trocar close only a
// non-negative one, and trocar closes the old descriptor before taking the new.
class Descritor {
public:
    explicit Descritor(int fd) : fd_(fd) {}
    ~Descritor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descritor(const Descritor&) = delete;
    Descritor& operator=(const Descritor&) = delete;
    int get() const { return fd_; }
    // Deixa de ser dono do descritor.
    void soltar() { fd_ = -1; }
    void trocar(int fd) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }
    // Fecha e devolve o erro do fechamento (0 se nenhum).
    int fechar() {
        // fd_ becomes -1 whatever close returns, so the destructor never closes the same number a
        // second time.
        int r = ::close(fd_);
        fd_ = -1;
        return r == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// Lê exatamente `n` bytes, ou menos se o arquivo acabar antes. Devolve o erro ou 0.
int ler_tudo(int fd, char* destino, std::size_t n, std::size_t& lidos) {
    lidos = 0;
    while (lidos < n) {
        // Short reads are normal, so each call continues from lidos. EINTR repeats the call, and a
        // zero return means end of file. At end of file lidos stays below n, which callers read as
        // the end signal.
        ssize_t r = ::read(fd, destino + lidos, n - lidos);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (r == 0) {
            break;
        }
        lidos += static_cast<std::size_t>(r);
    }
    return 0;
}

// Writes the whole view, resuming after partial writes and retrying on EINTR. It returns the errno
// of the first real failure, or 0. An empty view writes nothing and returns 0.
int escrever_tudo(int fd, std::string_view dados) {
    std::size_t escritos = 0;
    while (escritos < dados.size()) {
        ssize_t r = ::write(fd, dados.data() + escritos, dados.size() - escritos);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        escritos += static_cast<std::size_t>(r);
    }
    return 0;
}

// O que o descritor escreveu vai ao disco antes de seguir.
int sincronizar(int fd, bool so_dados) {
    // so_dados selects fdatasync, which may skip metadata not needed to read the data back. EINTR
    // repeats whichever call was chosen.
    while ((so_dados ? ::fdatasync(fd) : ::fsync(fd)) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

// Grava no disco os nomes da pasta: um arquivo criado, trocado ou apagado só
// sobrevive a uma queda de energia depois disso.
int sincronizar_pasta(const std::filesystem::path& pasta) {
    // An empty path, which is what parent_path gives for a bare file name, means the current
    // folder. For example, "dados.json" has parent "", so the sync opens ".".
    const char* nome = pasta.empty() ? "." : pasta.c_str();
    Descritor fd(::open(nome, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) {
        return errno;
    }
    int e = sincronizar(fd.get(), false);
    // Há sistemas de arquivos que não sincronizam pastas: nada a fazer neles.
    return e == EINVAL ? 0 : e;
}

} // namespace

// Folders are refused with EISDIR because open with O_RDONLY succeeds on them. The size comes from
// fstat on the same descriptor, so it describes the file actually opened even if the path changes
// meanwhile.
Resultado<ArquivoAberto, ErroSistema> ArquivoAberto::abrir(const std::filesystem::path& caminho) {
    Descritor fd(::open(caminho.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return falha(ErroSistema::de(errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return falha(ErroSistema::de(errno));
    }
    if (S_ISDIR(info.st_mode)) {
        return falha(ErroSistema::de(EISDIR));
    }
    // soltar runs after the number is handed to ArquivoAberto, so the Descritor destructor does
    // not close it.
    ArquivoAberto aberto(fd.get(), static_cast<std::uint64_t>(info.st_size));
    fd.soltar();
    return aberto;
}

// alca_ becomes -1 after closing, so a second call does nothing.
void ArquivoAberto::fechar() {
    if (alca_ >= 0) {
        ::close(static_cast<int>(alca_));
        alca_ = -1;
    }
}

// Fills destino unless the file ends first. A count below destino.size() therefore means end of
// file.
Resultado<std::size_t, ErroSistema> ArquivoAberto::ler(std::span<char> destino) {
    std::size_t lidos = 0;
    if (int e = ler_tudo(static_cast<int>(alca_), destino.data(), destino.size(), lidos); e != 0) {
        return falha(ErroSistema::de(e));
    }
    return lidos;
}

// Built once on the first call and shared by every caller. The rename returns errno on failure and
// 0 on success, matching the two sync functions.
const ChamadasDeTroca& chamadas_do_sistema() {
    static const ChamadasDeTroca sistema{
        .gravar_arquivo = [](int fd) { return sincronizar(fd, false); },
        .renomear =
            [](const std::filesystem::path& de, const std::filesystem::path& para) {
                return ::rename(de.c_str(), para.c_str()) == 0 ? 0 : errno;
            },
        .gravar_pasta = sincronizar_pasta,
    };
    return sistema;
}

namespace {

// Grava o temporário e o renomeia por cima; `esperar_disco` põe os dados no
// disco antes da troca e a pasta depois dela.
Resultado<void, ErroSistema> trocar_arquivo(const std::filesystem::path& caminho,
                                            std::string_view dados, bool privado,
                                            bool esperar_disco, const ChamadasDeTroca& chamadas) {
    // The temporary gets its final mode here: 0600 for private files, 0644 otherwise. fchmod below
    // sets it exactly, without umask, so the rename never publishes the data with other rights.
    const mode_t modo = privado ? 0600 : 0644;
    auto temporario = caminho_temporario(caminho);
    // O_TRUNC reuses a leftover temporary at the same path instead of failing. On any error before
    // the rename, the target file is untouched.
    Descritor fd(::open(temporario.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, modo));
    if (fd.get() < 0) {
        return falha(ErroSistema::de(errno));
    }
    // Um temporário que sobrou de antes guarda o modo antigo.
    if (::fchmod(fd.get(), modo) != 0) {
        return falha(ErroSistema::de(errno));
    }
    if (int e = escrever_tudo(fd.get(), dados); e != 0) {
        return falha(ErroSistema::de(e));
    }
    // Sem isto a renomeação pode chegar ao disco antes dos dados, e uma queda
    // de energia deixa o arquivo com 0 bytes.
    if (esperar_disco) {
        if (int e = chamadas.gravar_arquivo(fd.get()); e != 0) {
            return falha(ErroSistema::de(e));
        }
    }
    // The close result is checked before the rename, so a reported error stops the swap and leaves
    // the old file in place.
    if (int e = fd.fechar(); e != 0) {
        return falha(ErroSistema::de(e));
    }
    // rename replaces caminho in one step: readers see either the old contents or the new, never a
    // mix.
    if (int e = chamadas.renomear(temporario, caminho); e != 0) {
        return falha(ErroSistema::de(e));
    }
    // Syncing the parent folder makes the new name itself durable. Without it, after a crash the
    // folder could still point to the old file.
    if (esperar_disco) {
        if (int e = chamadas.gravar_pasta(caminho.parent_path()); e != 0) {
            return falha(ErroSistema::de(e));
        }
    }
    return {};
}

} // namespace

Resultado<void, ErroSistema> substituir_arquivo(const std::filesystem::path& caminho,
                                                std::string_view dados, bool privado,
                                                const ChamadasDeTroca& chamadas) {
    return trocar_arquivo(caminho, dados, privado, true, chamadas);
}

// The same swap with both syncs skipped. Running readers still see old or new contents, but a
// power loss may leave any of the states the comment in trocar_arquivo describes.
Resultado<void, ErroSistema> substituir_arquivo_sem_esperar(const std::filesystem::path& caminho,
                                                            std::string_view dados, bool privado,
                                                            const ChamadasDeTroca& chamadas) {
    return trocar_arquivo(caminho, dados, privado, false, chamadas);
}

// syncfs flushes the whole filesystem that holds pasta, and then the folder is synced for its
// names.
Resultado<void, ErroSistema> sincronizar_sistema_de_arquivos(const std::filesystem::path& pasta) {
    Descritor fd(::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) {
        return falha(ErroSistema::de(errno));
    }
    // Um só syncfs no lugar de um fsync por arquivo: uma gravação do diário.
    if (::syncfs(fd.get()) != 0) {
        return falha(ErroSistema::de(errno));
    }
    if (int e = sincronizar_pasta(pasta); e != 0) {
        return falha(ErroSistema::de(e));
    }
    return {};
}

Resultado<void, ErroSistema> acrescentar_arquivo(const std::filesystem::path& caminho,
                                                 std::string_view dados) {
    bool criado = false;
    // First tries an existing file, so its mode is kept. Only on ENOENT is the file created, with
    // O_EXCL and mode 0600. If another process creates it between the two opens, the EEXIST answer
    // falls back to a plain open.
    Descritor fd(::open(caminho.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (fd.get() < 0 && errno == ENOENT) {
        fd.trocar(
            ::open(caminho.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        // Records whether this call made the file, because only a new name needs the parent folder
        // synced.
        criado = fd.get() >= 0;
        if (fd.get() < 0 && errno == EEXIST) { // criado por outro entre as duas tentativas
            fd.trocar(::open(caminho.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
        }
    }
    if (fd.get() < 0) {
        return falha(ErroSistema::de(errno));
    }
    if (int e = escrever_tudo(fd.get(), dados); e != 0) {
        return falha(ErroSistema::de(e));
    }
    // fdatasync suffices for an append because the size change needed to read the new bytes back
    // is included.
    if (int e = sincronizar(fd.get(), true); e != 0) {
        return falha(ErroSistema::de(e));
    }
    if (int e = fd.fechar(); e != 0) {
        return falha(ErroSistema::de(e));
    }
    if (criado) {
        if (int e = sincronizar_pasta(caminho.parent_path()); e != 0) {
            return falha(ErroSistema::de(e));
        }
    }
    return {};
}

Resultado<void, ErroSistema> apagar_arquivo(const std::filesystem::path& caminho) {
    // Every error, ENOENT included, is passed up unchanged, so a missing file is a failure here.
    if (::unlink(caminho.c_str()) != 0) {
        return falha(ErroSistema::de(errno));
    }
    return {};
}

// Walks caminho one part at a time, creating each missing level and syncing its parent so the new
// entry survives a crash; EEXIST at any level is accepted. For example, "/a/b" yields "/", which
// is skipped as the root, then "/a" and "/a/b". An empty part from a trailing slash is skipped.
Resultado<void, ErroSistema> criar_pastas(const std::filesystem::path& caminho, bool privada) {
    const mode_t modo = privada ? 0700 : 0755;
    std::filesystem::path parcial;
    for (const auto& parte : caminho) {
        parcial /= parte;
        if (parte.empty() || parte == parcial.root_path()) {
            continue;
        }
        if (::mkdir(parcial.c_str(), modo) == 0) {
            if (int e = sincronizar_pasta(parcial.parent_path()); e != 0) {
                return falha(ErroSistema::de(e));
            }
        } else if (errno != EEXIST) {
            return falha(ErroSistema::de(errno));
        }
    }
    // EEXIST can mean a file holds the name, so the final stat confirms that caminho is a folder
    // and reports ENOTDIR otherwise. Only group or other permission bits trigger the chmod to
    // 0700, and a public request never loosens an existing folder.
    struct stat info {};
    if (::stat(caminho.empty() ? "." : caminho.c_str(), &info) != 0) {
        return falha(ErroSistema::de(errno));
    }
    if (!S_ISDIR(info.st_mode)) {
        return falha(ErroSistema::de(ENOTDIR));
    }
    // Uma pasta de antes desta versão pode estar aberta a todos.
    if (privada && (info.st_mode & 077) != 0 && ::chmod(caminho.c_str(), 0700) != 0) {
        return falha(ErroSistema::de(errno));
    }
    return {};
}

Resultado<std::size_t, ErroSistema> apagar_temporarios(const std::filesystem::path& pasta) {
    // ENOENT maps to false, so a temporary removed by someone else meanwhile adds nothing to the
    // count and is not an error.
    auto r = apagar_temporarios_com(pasta, [](const std::filesystem::path& caminho) {
        if (::unlink(caminho.c_str()) == 0) {
            return Resultado<bool, ErroSistema>(true);
        }
        if (errno == ENOENT) {
            return Resultado<bool, ErroSistema>(false);
        }
        return Resultado<bool, ErroSistema>(falha(ErroSistema::de(errno)));
    });
    if (r && r.valor() > 0) {
        (void)sincronizar_pasta(pasta); // se não chegar ao disco, o próximo início apaga de novo
    }
    return r;
}

// stat follows links. A stat failure or anything but a regular file gives nullopt, so a folder
// never reports a size.
std::optional<std::uint64_t> tamanho_arquivo(const std::filesystem::path& caminho) {
    struct stat info {};
    if (::stat(caminho.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(info.st_size);
}

bool e_arquivo_regular(const std::filesystem::path& caminho) {
    struct stat info {};
    return ::stat(caminho.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Linux paths are raw bytes. Only valid UTF-8 becomes text, and it is returned byte for byte.
std::optional<std::string> texto_do_caminho(const std::filesystem::path& caminho) {
    const std::string& bytes = caminho.native();
    if (!texto::utf8_valido(bytes)) {
        return std::nullopt;
    }
    return bytes;
}

std::string caminho_para_log(const std::filesystem::path& caminho) {
    return texto_do_caminho(caminho).value_or("?");
}

namespace {

// A link to a folder, or one whose target cannot be checked, is outro. A link to a regular file
// counts as arquivo, and a broken link also ends as outro.
ItemListado::Tipo tipo_do_item(const std::filesystem::directory_entry& item) {
    std::error_code erro;
    if (item.is_symlink(erro)) {
        // Atalho para pasta não é seguido; para arquivo comum, vale o arquivo.
        if (item.is_directory(erro) || erro) {
            return ItemListado::Tipo::outro;
        }
        return item.is_regular_file(erro) ? ItemListado::Tipo::arquivo : ItemListado::Tipo::outro;
    }
    if (item.is_directory(erro)) {
        return ItemListado::Tipo::pasta;
    }
    return item.is_regular_file(erro) ? ItemListado::Tipo::arquivo : ItemListado::Tipo::outro;
}

} // namespace

// An error at opening or at any step discards the partial list and returns nullopt. An empty
// folder gives an empty vector, and entries come in the iterator's order, unsorted.
std::optional<std::vector<ItemListado>> listar_pasta(const std::filesystem::path& pasta) {
    std::error_code erro;
    std::filesystem::directory_iterator it(pasta, erro);
    if (erro) {
        return std::nullopt;
    }
    std::vector<ItemListado> itens;
    for (; it != std::filesystem::directory_iterator(); it.increment(erro)) {
        if (erro) {
            return std::nullopt;
        }
        itens.push_back({it->path(), tipo_do_item(*it)});
    }
    if (erro) {
        return std::nullopt;
    }
    return itens;
}

} // namespace zafo::plataforma

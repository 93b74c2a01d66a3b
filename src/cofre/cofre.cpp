/*
 * Operations on the vault folder, where each entry is one file holding the magic, a random nonce,
 * the ciphertext and the tag. Every operation first maps the name to a path through
 * caminho_entrada, which refuses invalid names before touching the disk. A write builds and
 * encrypts the whole file in memory, then holds the per-name lock from TravasPorNome only while
 * the file is replaced. Reads either load and decrypt the whole entry or hand the open file to the
 * streaming reader.
 */
#include "cofre/cofre.hpp"

#include "base/acaso.hpp"
#include "cofre/leitura_em_partes_estado.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/erro_sistema.hpp"

#include <algorithm>
#include <array>
#include <memory>

namespace zafo::cofre {

bool nome_valido(std::string_view nome) {
    // The allowed set has no separators or dots, so a valid name can only be a single file
    // directly inside the folder.
    if (nome.empty() || nome.size() > 64) {
        return false;
    }
    return std::all_of(nome.begin(), nome.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-';
    });
}

TravasPorNome::Posse TravasPorNome::travar(std::string_view nome) {
    std::string chave(nome);
    std::unique_lock guarda(trava_);
    // notify_all wakes waiters for every name, so each waiter rechecks its own name after waking.
    livre_.wait(guarda, [&] { return !ocupados_.contains(chave); });
    ocupados_.insert(chave);
    // The Posse destructor calls soltar, so the name stays taken until the returned object is
    // destroyed.
    return Posse(*this, std::move(chave));
}

void TravasPorNome::soltar(const std::string& nome) {
    {
        std::lock_guard guarda(trava_);
        ocupados_.erase(nome);
    }
    // Notifies after unlocking; every waiter wakes and rechecks its own name.
    livre_.notify_all();
}

Resultado<std::filesystem::path, ErroCofre> Cofre::caminho_entrada(std::string_view nome) const {
    if (!nome_valido(nome)) {
        return falha(ErroCofre::id_invalido());
    }
    return pasta_ / std::string(nome);
}

bool Cofre::existe(std::string_view nome) const {
    auto caminho = caminho_entrada(nome);
    // An invalid name reports false, not an error.
    return caminho && plataforma::e_arquivo_regular(caminho.valor());
}

bool Cofre::existe_inteira(std::string_view nome) const {
    auto caminho = caminho_entrada(nome);
    if (!caminho) {
        return false;
    }
    auto tamanho = plataforma::tamanho_arquivo(caminho.valor());
    // Only the size is compared with SOBRECARGA (header plus tag). Nothing is decrypted, so a
    // right-sized file with bad content still counts.
    return tamanho && *tamanho >= SOBRECARGA;
}

Resultado<Bytes, ErroCofre> Cofre::ler(std::string_view nome) const {
    auto caminho = caminho_entrada(nome);
    if (!caminho) {
        return falha(caminho.erro());
    }
    std::array<std::uint8_t, CABECALHO> cabecalho{};
    auto lido = plataforma::ler_arquivo(caminho.valor(), cabecalho);
    if (!lido) {
        return falha(ErroCofre::io(lido.erro()));
    }
    auto& leitura = lido.valor();
    // The total-size check ensures resto holds at least TAMANHO_TAG bytes, so the subtraction
    // below can't wrap.
    if (leitura.tamanho_total < SOBRECARGA ||
        !std::equal(MAGICO.begin(), MAGICO.end(), cabecalho.begin())) {
        return falha(ErroCofre::formato());
    }
    Bytes& dados = leitura.resto;
    // resto holds n ciphertext bytes followed by the tag. E.g. a 100-byte file leaves 84 bytes in
    // resto, and n = 68.
    std::size_t n = dados.size() - TAMANHO_TAG;
    auto* bytes = reinterpret_cast<std::uint8_t*>(dados.data());
    // Decrypts in place using the nonce that follows the magic. A wrong tag or any altered byte
    // fails here as Cifra.
    if (!cifra_.decifrar(cabecalho.data() + MAGICO.size(), bytes, n, bytes + n)) {
        return falha(ErroCofre::cifra());
    }
    // Drops the tag so only plaintext is returned.
    dados.resize(n);
    return std::move(dados);
}

Resultado<LeituraEmPartes, ErroCofre> Cofre::ler_em_partes(std::string_view nome) const {
    auto caminho = caminho_entrada(nome);
    if (!caminho) {
        return falha(caminho.erro());
    }
    auto arquivo = plataforma::ArquivoAberto::abrir(caminho.valor());
    if (!arquivo) {
        return falha(ErroCofre::io(arquivo.erro()));
    }
    return abrir_em_partes(std::move(arquivo.valor()), cifra_);
}

Resultado<void, ErroCofre> Cofre::gravar(std::string_view nome, std::string_view conteudo) const {
    return gravar(nome, conteudo, true);
}

Resultado<void, ErroCofre> Cofre::gravar_sem_esperar(std::string_view nome,
                                                     std::string_view conteudo) const {
    return gravar(nome, conteudo, false);
}

Resultado<void, ErroCofre> Cofre::sincronizar_disco() const {
    if (auto r = plataforma::sincronizar_sistema_de_arquivos(pasta_); !r) {
        return falha(ErroCofre::io(r.erro()));
    }
    return {};
}

Resultado<void, ErroCofre> Cofre::gravar(std::string_view nome, std::string_view conteudo,
                                         bool esperar_disco) const {
    auto caminho = caminho_entrada(nome);
    if (!caminho) {
        return falha(caminho.erro());
    }
    // Oversized content is refused as a Cifra error before any allocation.
    if (conteudo.size() > LIMITE_CONTEUDO) {
        return falha(ErroCofre::cifra());
    }
    // Um só buffer do tamanho final, sem zerar antes: tudo nele é escrito a seguir.
    const std::size_t tamanho = conteudo.size() + SOBRECARGA;
    auto arquivo = std::make_unique_for_overwrite<std::uint8_t[]>(tamanho);
    std::uint8_t* bytes = arquivo.get();
    std::copy(MAGICO.begin(), MAGICO.end(), bytes);
    std::uint8_t* nonce = bytes + MAGICO.size();
    std::uint8_t* corpo = bytes + CABECALHO;
    // A fresh random nonce for each write. The ciphertext starts right after the header and the
    // tag lands after the last content byte, the layout ler expects.
    if (!bytes_aleatorios(nonce, TAMANHO_NONCE) ||
        !cifra_.cifrar(nonce, reinterpret_cast<const std::uint8_t*>(conteudo.data()),
                       conteudo.size(), corpo, corpo + conteudo.size())) {
        return falha(ErroCofre::cifra());
    }
    std::string_view pronto(reinterpret_cast<const char*>(bytes), tamanho);
    // The lock is taken only after encryption, so only the file replacement is serialized per
    // name. It is released when posse is destroyed on return.
    auto posse = travas_.travar(nome);
    auto r = esperar_disco
                 ? plataforma::substituir_arquivo(caminho.valor(), pronto, true)
                 : plataforma::substituir_arquivo_sem_esperar(caminho.valor(), pronto, true);
    if (!r) {
        return falha(ErroCofre::io(r.erro()));
    }
    return {};
}

Resultado<void, ErroCofre> Cofre::apagar(std::string_view nome) const {
    auto caminho = caminho_entrada(nome);
    if (!caminho) {
        return falha(caminho.erro());
    }
    auto r = plataforma::apagar_arquivo(caminho.valor());
    // A file that is already gone counts as deleted, so apagar can be repeated.
    if (!r && !r.erro().nao_existe()) {
        return falha(ErroCofre::io(r.erro()));
    }
    return {};
}

Resultado<std::vector<std::string>, std::string>
listar_arquivos(const std::filesystem::path& pasta) {
    std::error_code erro;
    // The error_code overloads don't throw. An open failure sets erro, and the loop body never
    // runs.
    std::filesystem::directory_iterator it(pasta, erro);
    std::vector<std::string> nomes;
    // Um erro no meio deixa o iterador no fim: a lista parcial não serve.
    for (; !erro && it != std::filesystem::directory_iterator(); it.increment(erro)) {
        std::error_code tipo;
        // Only regular files are listed. A type-check failure skips that item instead of failing
        // the listing.
        if (it->is_regular_file(tipo)) {
            nomes.push_back(it->path().filename().string());
        }
    }
    if (erro) {
        return falha(plataforma::texto_erro_sistema(erro.value()));
    }
    return nomes;
}

} // namespace zafo::cofre

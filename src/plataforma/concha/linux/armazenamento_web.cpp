#include "plataforma/concha/linux/armazenamento_web.hpp"

#include <memory>
#include <sqlite3.h>
#include <system_error>

namespace zafo::plataforma::gtk {
namespace {

// Espera curta pela trava: o processo de rede grava em transações rápidas.
constexpr int ESPERA_TRAVA_MS = 200;

Resultado<void, std::string> aparar(const std::filesystem::path& banco) {
    sqlite3* bruto = nullptr;
    // Sem criar: só bancos que o WebKit já fez.
    int r = sqlite3_open_v2(banco.c_str(), &bruto, SQLITE_OPEN_READWRITE, nullptr);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(bruto, &sqlite3_close);
    if (r != SQLITE_OK) {
        return falha(banco.filename().string() + ": " + sqlite3_errstr(r));
    }
    sqlite3_busy_timeout(db.get(), ESPERA_TRAVA_MS);
    // Pelo PRAGMA, que lê o banco antes: sqlite3_wal_checkpoint_v2 numa conexão
    // que ainda não leu nada não sabe que o banco está em WAL e não faz nada.
    sqlite3_stmt* bruta = nullptr;
    r = sqlite3_prepare_v2(db.get(), "PRAGMA wal_checkpoint(TRUNCATE)", -1, &bruta, nullptr);
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> consulta(bruta, &sqlite3_finalize);
    if (r != SQLITE_OK || sqlite3_step(consulta.get()) != SQLITE_ROW) {
        return falha(banco.filename().string() + ": " + sqlite3_errmsg(db.get()));
    }
    // a primeira coluna é 1 quando alguém ainda lia o WAL e ele não pôde zerar
    if (sqlite3_column_int(consulta.get(), 0) != 0) {
        return falha(banco.filename().string() + ": ocupado");
    }
    return {};
}

} // namespace

Resultado<int, std::string> aparar_armazenamento_local(const std::filesystem::path& pasta_web) {
    std::error_code erro;
    std::filesystem::directory_iterator it(pasta_web / "dados" / "localstorage", erro);
    if (erro) {
        // Sem pasta: a página ainda não gravou nada.
        return 0;
    }
    int aparados = 0;
    std::string falhas;
    // o incremento com código de erro: nenhuma exceção sai daqui
    for (; it != std::filesystem::directory_iterator(); it.increment(erro)) {
        const auto caminho = it->path();
        if (caminho.extension() != ".localstorage") {
            continue;
        }
        if (auto r = aparar(caminho); r) {
            ++aparados;
        } else {
            falhas += (falhas.empty() ? "" : "; ") + r.erro();
        }
    }
    if (erro) {
        falhas += (falhas.empty() ? "" : "; ") + erro.message();
    }
    if (!falhas.empty()) {
        return falha(std::move(falhas));
    }
    return aparados;
}

} // namespace zafo::plataforma::gtk

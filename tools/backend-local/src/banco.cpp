#include "banco.hpp"

#include <sqlite3.h>

namespace zafo::backend {

namespace {

// Every table uses IF NOT EXISTS, so running this on each open is harmless, but it never alters a
// table that already exists. The REFERENCES clauses are enforced only because foreign_keys is
// turned on when the database is opened.
constexpr const char* esquema = R"sql(
CREATE TABLE IF NOT EXISTS segredos(
    nome TEXT PRIMARY KEY,
    valor TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS contas(
    id TEXT PRIMARY KEY,
    email TEXT NOT NULL UNIQUE,
    senha_hash TEXT NOT NULL,
    criado_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS radios(
    id TEXT PRIMARY KEY,
    conta_id TEXT NOT NULL REFERENCES contas(id),
    nome TEXT NOT NULL,
    slug TEXT NOT NULL UNIQUE,
    criado_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS dispositivos(
    id TEXT PRIMARY KEY,
    conta_id TEXT NOT NULL REFERENCES contas(id),
    radio_id TEXT NOT NULL REFERENCES radios(id),
    id_maquina TEXT NOT NULL,
    nome_pc TEXT NOT NULL,
    versao_app TEXT NOT NULL,
    ativado_ms INTEGER NOT NULL,
    revogado_ms INTEGER,
    UNIQUE(conta_id, id_maquina));
CREATE TABLE IF NOT EXISTS tokens(
    hash TEXT PRIMARY KEY,
    dispositivo_id TEXT NOT NULL REFERENCES dispositivos(id),
    estado TEXT NOT NULL CHECK(estado IN ('ativo', 'substituido', 'revogado')),
    criado_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS publicacoes(
    id INTEGER PRIMARY KEY,
    radio_id TEXT NOT NULL REFERENCES radios(id),
    versao INTEGER NOT NULL,
    manifesto TEXT NOT NULL,
    sha256 TEXT NOT NULL,
    criado_ms INTEGER NOT NULL,
    UNIQUE(radio_id, versao));
CREATE TABLE IF NOT EXISTS faixas_publicadas(
    publicacao_id INTEGER NOT NULL REFERENCES publicacoes(id),
    faixa_id TEXT NOT NULL,
    sha256 TEXT NOT NULL,
    PRIMARY KEY(publicacao_id, faixa_id));
CREATE TABLE IF NOT EXISTS reproducoes(
    id_local TEXT PRIMARY KEY,
    dispositivo_id TEXT NOT NULL,
    radio_id TEXT,
    faixa_id TEXT NOT NULL,
    tipo TEXT NOT NULL,
    tocou_em TEXT NOT NULL,
    duracao_tocada_ms INTEGER,
    pulada INTEGER NOT NULL,
    recebido_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS heartbeats(
    id INTEGER PRIMARY KEY,
    dispositivo_id TEXT NOT NULL,
    faixa_atual_id TEXT,
    versao_manifesto INTEGER,
    versao_app TEXT NOT NULL,
    recebido_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS atualizacoes(
    id INTEGER PRIMARY KEY,
    versao TEXT NOT NULL,
    notas TEXT NOT NULL,
    pub_date TEXT NOT NULL,
    plataforma TEXT NOT NULL,
    arquivo TEXT NOT NULL,
    assinatura TEXT NOT NULL);
)sql";

} // namespace

// A moved-from Consulta holds nullptr, so only the last owner finalizes the statement.
Consulta::~Consulta() {
    if (stmt_ != nullptr) {
        sqlite3_finalize(stmt_);
    }
}

Consulta& Consulta::texto(int indice, std::string_view valor) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string_view may die before the step.
    // The explicit length means no terminator is needed.
    sqlite3_bind_text(stmt_, indice, valor.data(), static_cast<int>(valor.size()),
                      SQLITE_TRANSIENT);
    return *this;
}

Consulta& Consulta::inteiro(int indice, std::int64_t valor) {
    sqlite3_bind_int64(stmt_, indice, valor);
    return *this;
}

Consulta& Consulta::inteiro_ou_nulo(int indice, std::optional<std::int64_t> valor) {
    if (valor) {
        return inteiro(indice, *valor);
    }
    // An empty optional binds SQL NULL, which suits nullable columns such as revogado_ms.
    sqlite3_bind_null(stmt_, indice);
    return *this;
}

Consulta& Consulta::texto_ou_nulo(int indice, const std::optional<std::string>& valor) {
    if (valor) {
        return texto(indice, *valor);
    }
    sqlite3_bind_null(stmt_, indice);
    return *this;
}

Resultado<bool> Consulta::passo() {
    // SQLITE_ROW maps to true and SQLITE_DONE to false. Any other code becomes an Erro, for
    // example busy after the timeout or a constraint violation.
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    return Erro{std::string("banco de dados: ") + sqlite3_errmsg(sqlite3_db_handle(stmt_))};
}

// Used for statements whose rows are not read, so it reports only success or failure.
Feito Consulta::executar() {
    auto r = passo();
    if (!r) {
        return r.erro();
    }
    return feito();
}

std::string Consulta::coluna_texto(int indice) const {
    // The text is fetched before the byte count, so the length refers to that text. A NULL column
    // reads as an empty string; use coluna_texto_opcional to tell NULL apart from "".
    auto* p = sqlite3_column_text(stmt_, indice);
    int n = sqlite3_column_bytes(stmt_, indice);
    return p == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(p), n);
}

std::int64_t Consulta::coluna_inteiro(int indice) const {
    return sqlite3_column_int64(stmt_, indice);
}

bool Consulta::coluna_nula(int indice) const {
    return sqlite3_column_type(stmt_, indice) == SQLITE_NULL;
}

std::optional<std::string> Consulta::coluna_texto_opcional(int indice) const {
    if (coluna_nula(indice)) {
        return std::nullopt;
    }
    return coluna_texto(indice);
}

std::optional<std::int64_t> Consulta::coluna_inteiro_opcional(int indice) const {
    if (coluna_nula(indice)) {
        return std::nullopt;
    }
    return coluna_inteiro(indice);
}

Resultado<std::unique_ptr<Banco>> Banco::abrir(const std::string& caminho) {
    sqlite3* conexao = nullptr;
    // FULLMUTEX lets SQLite serialize calls on the connection, and CREATE makes the file if it is
    // missing.
    int rc = sqlite3_open_v2(caminho.c_str(), &conexao,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        // On failure SQLite may still return a handle carrying the message, and closing a null
        // handle does nothing.
        std::string motivo = conexao ? sqlite3_errmsg(conexao) : sqlite3_errstr(rc);
        sqlite3_close(conexao);
        return Erro{"não consegui abrir o banco " + caminho + ": " + motivo};
    }
    std::unique_ptr<Banco> banco(new Banco(conexao));
    // Outro processo (a linha de comando) pode escrever enquanto o servidor roda.
    sqlite3_busy_timeout(conexao, 5000);
    // WAL lets readers continue while another process writes. foreign_keys is per connection, so
    // it has to be set on every open.
    for (const char* pragma : {"PRAGMA journal_mode=WAL;", "PRAGMA foreign_keys=ON;"}) {
        if (auto r = banco->executar_fixo(pragma); !r) {
            return r.erro();
        }
    }
    if (auto r = banco->criar_esquema(); !r) {
        return r.erro();
    }
    return banco;
}

Banco::~Banco() {
    sqlite3_close(conexao_);
}

Resultado<Consulta> Banco::preparar(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // The size is passed, so the SQL need not be null-terminated. Only the first statement is
    // compiled.
    if (sqlite3_prepare_v2(conexao_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
        SQLITE_OK) {
        return Erro{std::string("banco de dados: ") + sqlite3_errmsg(conexao_)};
    }
    return Consulta(stmt);
}

Feito Banco::executar_fixo(const char* sql) {
    char* mensagem = nullptr;
    // sqlite3_exec runs several statements, which is why the schema goes through here rather than
    // through preparar.
    if (sqlite3_exec(conexao_, sql, nullptr, nullptr, &mensagem) != SQLITE_OK) {
        std::string texto = mensagem ? mensagem : "erro desconhecido";
        sqlite3_free(mensagem);
        return Erro{"banco de dados: " + texto};
    }
    return feito();
}

std::int64_t Banco::linhas_alteradas() const {
    // Counts the rows changed by the last write on the shared connection, so it is meaningful only
    // while travar is held.
    return sqlite3_changes64(conexao_);
}

Feito Banco::criar_esquema() {
    return executar_fixo(esquema);
}

Transacao::Transacao(Banco& banco) : banco_(banco) {
    // IMMEDIATE takes the write lock up front, so a competing writer fails here rather than
    // midway. If it fails, iniciada_ stays false and the destructor does nothing.
    iniciada_ = banco_.executar_fixo("BEGIN IMMEDIATE;").ok();
}

Transacao::~Transacao() {
    // A failed COMMIT leaves confirmada_ false, so the changes are rolled back here.
    if (iniciada_ && !confirmada_) {
        banco_.executar_fixo("ROLLBACK;");
    }
}

Feito Transacao::confirmar() {
    auto r = banco_.executar_fixo("COMMIT;");
    confirmada_ = r.ok();
    return r;
}

} // namespace zafo::backend

/*
 * Manages accounts and their radios on top of Banco: it normalizes e-mails, hashes passwords
 * through cripto and derives unique slugs from radio names. Every public Contas method holds
 * banco_.travar() for its whole body. criar and adicionar_radios also open a Transacao and commit
 * only after every row is inserted. The private helpers inserir_radio, slug_livre and
 * por_email_sem_trava take no lock and rely on the caller already holding it. Radio rows are read
 * back through ler_radio, whose column order must match the SELECT lists below.
 */
#include "contas.hpp"

#include "cripto.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace zafo::backend {

namespace {

// Compared with senha.size(), which counts bytes, not characters.
constexpr std::size_t senha_minima = 6;

// Replaces each listed UTF-8 accented letter with its plain lowercase ASCII letter, so uppercase
// accented letters also come out lowercase; every other byte is copied unchanged. Example: "Ação"
// becomes "Acao".
std::string sem_acento(std::string_view nome) {
    static const std::array<std::pair<std::string_view, char>, 28> trocas{{
        {"á", 'a'}, {"à", 'a'}, {"â", 'a'}, {"ã", 'a'}, {"ä", 'a'}, {"é", 'e'}, {"ê", 'e'},
        {"è", 'e'}, {"í", 'i'}, {"ì", 'i'}, {"ó", 'o'}, {"ô", 'o'}, {"õ", 'o'}, {"ò", 'o'},
        {"ö", 'o'}, {"ú", 'u'}, {"ü", 'u'}, {"ç", 'c'}, {"Á", 'a'}, {"Â", 'a'}, {"Ã", 'a'},
        {"É", 'e'}, {"Ê", 'e'}, {"Í", 'i'}, {"Ó", 'o'}, {"Õ", 'o'}, {"Ú", 'u'}, {"Ç", 'c'},
    }};
    std::string saida;
    for (std::size_t i = 0; i < nome.size();) {
        // At each position the table is scanned in order for a sequence starting there; substr
        // clamps at the end, so a short tail just fails to match.
        auto troca = std::find_if(trocas.begin(), trocas.end(), [&](const auto& t) {
            return nome.substr(i, t.first.size()) == t.first;
        });
        if (troca != trocas.end()) {
            saida.push_back(troca->second);
            i += troca->first.size();
        } else {
            saida.push_back(nome[i++]);
        }
    }
    return saida;
}

// Column indices follow the "SELECT id, conta_id, nome, slug" used by every radio query in this
// file.
Radio ler_radio(const Consulta& c) {
    return Radio{c.coluna_texto(0), c.coluna_texto(1), c.coluna_texto(2), c.coluna_texto(3)};
}

Resultado<std::vector<Radio>> ler_radios(Consulta& c) {
    return c.coletar(ler_radio);
}

} // namespace

std::string normalizar_email(std::string_view email) {
    auto inicio = email.find_first_not_of(" \t\r\n");
    auto fim = email.find_last_not_of(" \t\r\n");
    std::string saida =
        inicio == std::string_view::npos ? "" : std::string(email.substr(inicio, fim - inicio + 1));
    std::transform(saida.begin(), saida.end(), saida.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return saida;
}

// Keeps letters and digits in lowercase and collapses any run of other characters into one '-',
// with none at the start. Example: "Rádio Ação 98!" → "Radio Acao 98!" → "radio-acao-98". Bytes of
// non-ASCII letters missing from the table count as separators.
std::string slug_de(std::string_view nome) {
    std::string saida;
    for (char c : sem_acento(nome)) {
        bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
            alnum = true;
        }
        if (alnum) {
            saida.push_back(c);
        } else if (!saida.empty() && saida.back() != '-') {
            saida.push_back('-');
        }
    }
    while (!saida.empty() && saida.back() == '-') {
        saida.pop_back();
    }
    // Caps the slug at 48 characters; input with no letters or digits falls back to "radio".
    saida = saida.substr(0, 48);
    return saida.empty() ? "radio" : saida;
}

Resultado<ContaCriada> Contas::criar(const std::string& email, const std::string& senha,
                                     const std::vector<std::string>& nomes_radios) {
    std::string normal = normalizar_email(email);
    // An empty normalized address fails the first test, so front() and back() are only read on a
    // non-empty string.
    if (normal.find('@') == std::string::npos || normal.front() == '@' || normal.back() == '@') {
        return Erro{"e-mail inválido: \"" + email + "\""};
    }
    if (senha.size() < senha_minima) {
        return Erro{"a senha precisa ter pelo menos 6 caracteres"};
    }
    // Every name is checked before the lock is taken, so one bad name rejects the whole request
    // before anything is written.
    for (const auto& nome : nomes_radios) {
        if (nome.empty() || nome.size() > 200) {
            return Erro{"o nome da rádio precisa ter de 1 a 200 caracteres"};
        }
    }
    auto trava = banco_.travar();
    // Uses the lock-free variant because the lock is already held; the duplicate check and the
    // insert happen under that same lock.
    auto existente = por_email_sem_trava(normal);
    if (!existente) {
        return existente.erro();
    }
    if (existente.valor()) {
        return Erro{"já existe uma conta com o e-mail " + normal};
    }
    Transacao transacao(banco_);
    // criado_ms is read once here; each radio row reads the clock again in inserir_radio, so its
    // timestamp can be later.
    ContaCriada criada{Conta{cripto::uuid_v4(), normal, relogio_.agora_ms()}, {}};
    auto inserir =
        banco_.preparar("INSERT INTO contas(id, email, senha_hash, criado_ms) VALUES(?, ?, ?, ?)");
    if (!inserir) {
        return inserir.erro();
    }
    // Only the PBKDF2 string from hash_senha is stored in the row.
    inserir->texto(1, criada.conta.id)
        .texto(2, normal)
        .texto(3, cripto::hash_senha(senha))
        .inteiro(4, criada.conta.criado_ms);
    if (auto r = inserir->executar(); !r) {
        return r.erro();
    }
    // Radios are inserted in the given order; listings sort by criado_ms then rowid, so they come
    // back in this order.
    for (const auto& nome : nomes_radios) {
        auto radio = inserir_radio(criada.conta.id, nome);
        if (!radio) {
            return radio.erro();
        }
        criada.radios.push_back(radio.valor());
    }
    // This is the only commit point; every earlier return leaves without calling confirmar.
    if (auto r = transacao.confirmar(); !r) {
        return r.erro();
    }
    return criada;
}

// Names are checked inside the locked loop, so a bad name after good ones returns before confirmar
// is reached.
Resultado<std::vector<Radio>> Contas::adicionar_radios(const std::string& conta_id,
                                                       const std::vector<std::string>& nomes) {
    auto trava = banco_.travar();
    Transacao transacao(banco_);
    std::vector<Radio> radios;
    for (const auto& nome : nomes) {
        if (nome.empty() || nome.size() > 200) {
            return Erro{"o nome da rádio precisa ter de 1 a 200 caracteres"};
        }
        auto radio = inserir_radio(conta_id, nome);
        if (!radio) {
            return radio.erro();
        }
        radios.push_back(radio.valor());
    }
    if (auto r = transacao.confirmar(); !r) {
        return r.erro();
    }
    return radios;
}

// Runs inside the caller's lock and transaction, so the free-slug check in slug_livre and this
// insert see the same state.
Resultado<Radio> Contas::inserir_radio(const std::string& conta_id, const std::string& nome) {
    auto slug = slug_livre(nome);
    if (!slug) {
        return slug.erro();
    }
    Radio radio{cripto::uuid_v4(), conta_id, nome, slug.valor()};
    auto inserir = banco_.preparar(
        "INSERT INTO radios(id, conta_id, nome, slug, criado_ms) VALUES(?, ?, ?, ?, ?)");
    if (!inserir) {
        return inserir.erro();
    }
    inserir->texto(1, radio.id)
        .texto(2, conta_id)
        .texto(3, nome)
        .texto(4, radio.slug)
        .inteiro(5, relogio_.agora_ms());
    if (auto r = inserir->executar(); !r) {
        return r.erro();
    }
    return radio;
}

// Tries the base slug, then base-2, base-3 and so on up to base-999, returning the first candidate
// with no radio row. Example: if "radio-acao-98" is taken, the result is "radio-acao-98-2". A new
// statement is prepared for each candidate.
Resultado<std::string> Contas::slug_livre(const std::string& nome) {
    std::string base = slug_de(nome);
    for (int n = 1; n < 1000; ++n) {
        std::string candidato = n == 1 ? base : base + "-" + std::to_string(n);
        auto c = banco_.preparar("SELECT 1 FROM radios WHERE slug = ?");
        if (!c) {
            return c.erro();
        }
        c->texto(1, candidato);
        auto linha = c->passo();
        if (!linha) {
            return linha.erro();
        }
        if (!linha.valor()) {
            return candidato;
        }
    }
    // Reached only after 999 taken candidates.
    return Erro{"não achei um nome curto livre para a rádio " + nome};
}

// Looks up the normalized e-mail; an unknown address and a wrong password both give an empty
// optional, so callers cannot tell them apart.
Resultado<std::optional<Conta>> Contas::autenticar(const std::string& email,
                                                   const std::string& senha) {
    auto trava = banco_.travar();
    auto c = banco_.preparar("SELECT id, email, criado_ms, senha_hash FROM contas WHERE email = ?");
    if (!c) {
        return c.erro();
    }
    c->texto(1, normalizar_email(email));
    auto linha = c->passo();
    if (!linha) {
        return linha.erro();
    }
    // confere_senha runs only when a row was found, and it reads the stored hash from column 3.
    if (!linha.valor() || !cripto::confere_senha(senha, c->coluna_texto(3))) {
        return std::optional<Conta>();
    }
    return std::optional<Conta>(
        Conta{c->coluna_texto(0), c->coluna_texto(1), c->coluna_inteiro(2)});
}

Resultado<std::optional<Conta>> Contas::por_email(const std::string& email) {
    auto trava = banco_.travar();
    return por_email_sem_trava(normalizar_email(email));
}

// Expects an already normalized e-mail and the lock already held; por_email and criar both meet
// this.
Resultado<std::optional<Conta>> Contas::por_email_sem_trava(const std::string& email) {
    auto c = banco_.preparar("SELECT id, email, criado_ms FROM contas WHERE email = ?");
    if (!c) {
        return c.erro();
    }
    c->texto(1, email);
    auto linha = c->passo();
    if (!linha) {
        return linha.erro();
    }
    if (!linha.valor()) {
        return std::optional<Conta>();
    }
    return std::optional<Conta>(
        Conta{c->coluna_texto(0), c->coluna_texto(1), c->coluna_inteiro(2)});
}

Resultado<std::vector<Radio>> Contas::radios_da_conta(const std::string& conta_id) {
    auto trava = banco_.travar();
    // rowid breaks ties between radios created in the same millisecond, keeping insertion order.
    auto c = banco_.preparar("SELECT id, conta_id, nome, slug FROM radios WHERE conta_id = ? "
                             "ORDER BY criado_ms, rowid");
    if (!c) {
        return c.erro();
    }
    c->texto(1, conta_id);
    return ler_radios(c.valor());
}

// Reuses the list reader and returns its first row, or an empty optional when no radio has this
// id.
Resultado<std::optional<Radio>> Contas::radio(const std::string& radio_id) {
    auto trava = banco_.travar();
    auto c = banco_.preparar("SELECT id, conta_id, nome, slug FROM radios WHERE id = ?");
    if (!c) {
        return c.erro();
    }
    c->texto(1, radio_id);
    auto radios = ler_radios(c.valor());
    if (!radios) {
        return radios.erro();
    }
    if (radios->empty()) {
        return std::optional<Radio>();
    }
    return std::optional<Radio>(radios->front());
}

Resultado<std::vector<Radio>> Contas::todas_as_radios() {
    auto trava = banco_.travar();
    auto c =
        banco_.preparar("SELECT id, conta_id, nome, slug FROM radios ORDER BY criado_ms, rowid");
    if (!c) {
        return c.erro();
    }
    return ler_radios(c.valor());
}

} // namespace zafo::backend

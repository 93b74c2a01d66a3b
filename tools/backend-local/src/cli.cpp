/*
 * Runs the command line. executar_cli checks the arguments against each command's allowed options
 * and builds the Configuracao from options and the environment. It then opens the Backend and
 * either serves HTTP until SIGINT or SIGTERM, or runs one operation and prints its JSON result as
 * JSON or text. It exits with 2 for usage errors, 1 for runtime failures and 0 on success.
 */
#include "cli.hpp"

#include "api_admin.hpp"
#include "api_publica.hpp"
#include "backend.hpp"
#include "operacoes.hpp"
#include "servidor_http.hpp"

#include <charconv>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <pthread.h>
#include <set>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace zafo::backend {

using nlohmann::json;

namespace {

// executar_cli prints this text unchanged for "ajuda", "--help", "-h" or no arguments.
constexpr const char* ajuda =
    R"(zafo-backend-local: o backend local do Zafo Player (para desenvolvimento e testes)

Uso: zafo-backend-local COMANDO [opções]   (todas as opções aceitam --dados PASTA)

  servir [--porta 54321] [--admin-porta N] [--url-publica URL] [--chave-publica CHAVE]
         [--validade-url SEGUNDOS] [--limite-login N]
      Atende em 127.0.0.1. --porta 0 escolhe uma porta livre. --admin-porta liga a
      interface de testes (falhas injetadas, requisições recebidas) em 127.0.0.1.
  criar-conta --email E --senha S --radio "Nome" [--radio "Outra"]
      Cria a conta e suas rádios; mostra o id de cada rádio.
  adicionar-radio --email E --radio "Nome" [--radio ...]
  radios                      Lista as rádios e a versão publicada de cada uma.
  publicar --radio ID --pasta PASTA
      Publica manifesto.json e os {id}.opus da pasta como a próxima versão da rádio.
  revogar --dispositivo ID | --email E
      Corta o acesso de um computador (ou de todos os da conta).
  dispositivos                Lista os computadores ativados.
  reproducoes                 Lista as reproduções recebidas.
  heartbeats                  Lista os sinais de vida recebidos.
  publicar-atualizacao --versao 1.2.3 --arquivo PACOTE [--assinatura PACOTE.minisig]
                       [--notas TEXTO] [--plataforma linux-x86_64]
  ajuda

Acrescente --json para ver o resultado em JSON.
A pasta de dados padrão é $ZAFO_BACKEND_DADOS, ou ./dados-backend-local.
)";

// Every command also accepts "dados" and the valueless "--json"; ler_argumentos checks those
// separately. "ajuda" is absent because it is handled before this lookup.
const std::map<std::string, std::set<std::string>> opcoes_por_comando{
    {"servir",
     {"porta", "admin-porta", "url-publica", "chave-publica", "validade-url", "limite-login"}},
    {"criar-conta", {"email", "senha", "radio"}},
    {"adicionar-radio", {"email", "radio"}},
    {"radios", {}},
    {"publicar", {"radio", "pasta"}},
    {"revogar", {"dispositivo", "email"}},
    {"dispositivos", {}},
    {"reproducoes", {}},
    {"heartbeats", {}},
    {"publicar-atualizacao", {"versao", "arquivo", "assinatura", "notas", "plataforma"}},
};

// The whole string must parse, so "80x" fails at 'x', "" fails, and "70000" for porta is out of
// range. A missing option returns the default without a range check, which is how admin-porta gets
// -1.
Resultado<std::int64_t> inteiro(const Argumentos& a, const std::string& nome, std::int64_t padrao,
                                std::int64_t minimo, std::int64_t maximo) {
    if (!a.tem(nome)) {
        return padrao;
    }
    std::string texto = a.valor(nome);
    std::int64_t v = 0;
    auto [fim, ec] = std::from_chars(texto.data(), texto.data() + texto.size(), v);
    if (ec != std::errc{} || fim != texto.data() + texto.size() || v < minimo || v > maximo) {
        return Erro{"--" + nome + " precisa ser um número de " + std::to_string(minimo) + " a " +
                    std::to_string(maximo) + " (recebi \"" + texto + "\")"};
    }
    return v;
}

// A present but empty value counts as missing, because valor returns "" for both.
Feito exigir(const Argumentos& a, std::initializer_list<const char*> nomes) {
    for (const char* nome : nomes) {
        if (a.valor(nome).empty()) {
            return Erro{"falta --" + std::string(nome) + " (veja zafo-backend-local ajuda)"};
        }
    }
    return feito();
}

Resultado<Configuracao> configuracao(const Argumentos& a) {
    Configuracao c;
    const char* ambiente = std::getenv("ZAFO_BACKEND_DADOS");
    // The precedence is --dados first, then a non-empty ZAFO_BACKEND_DADOS, then a folder relative
    // to the current directory.
    c.pasta_dados = a.valor("dados", ambiente && *ambiente ? ambiente : "dados-backend-local");
    c.url_publica = a.valor("url-publica");
    while (!c.url_publica.empty() && c.url_publica.back() == '/') {
        c.url_publica.pop_back();
    }
    c.chave_publica = a.valor("chave-publica", c.chave_publica);
    auto validade = inteiro(a, "validade-url", c.validade_url_s, 1, 7 * 24 * 3600);
    auto limite = inteiro(a, "limite-login", c.limite_tentativas, 0, 1000000);
    if (!validade || !limite) {
        // When both fail, the validade-url error is the one reported.
        return validade ? limite.erro() : validade.erro();
    }
    c.validade_url_s = validade.valor();
    c.limite_tentativas = static_cast<int>(limite.valor());
    return c;
}

void mostrar(std::ostream& saida, const json& valor, bool como_json,
             const std::function<void(const json&)>& texto) {
    if (como_json) {
        saida << valor.dump(2) << "\n";
    } else {
        texto(valor);
    }
}

int servir(const Argumentos& a, Backend& b, std::ostream& saida, std::ostream& erros) {
    auto porta = inteiro(a, "porta", 54321, 0, 65535);
    // The default -1 keeps the admin server off; 0 asks for a free port, as --porta 0 does.
    auto admin_porta = inteiro(a, "admin-porta", -1, 0, 65535);
    if (!porta || !admin_porta) {
        erros << "erro: " << (porta ? admin_porta.erro().mensagem : porta.erro().mensagem) << "\n";
        return 2;
    }
    // Os sinais ficam para esta linha; as do servidor herdam a máscara.
    sigset_t sinais;
    sigemptyset(&sinais);
    sigaddset(&sinais, SIGINT);
    sigaddset(&sinais, SIGTERM);
    // Blocking happens before any server thread starts, so those threads inherit the mask. That
    // way SIGINT and SIGTERM are taken only by sigwait below, and parar runs before the process
    // exits.
    pthread_sigmask(SIG_BLOCK, &sinais, nullptr);
    // A saída padrão fica só com os endereços; o registro das requisições vai para a de erro.
    spdlog::set_default_logger(spdlog::stderr_color_mt("zafo-backend-local"));
    ApiPublica publica(b);
    ApiAdmin admin(b);
    // Both lambdas capture publica and admin by reference, and both objects outlive the servers
    // that call them.
    ServidorHttp servidor([&](const auto& req, auto& res) { publica.atender(req, res); });
    ServidorHttp servidor_admin([&](const auto& req, auto& res) { admin.atender(req, res); });
    auto aberta = servidor.iniciar("127.0.0.1", static_cast<int>(porta.valor()));
    if (!aberta) {
        erros << "erro: " << aberta.erro().mensagem << "\n";
        return 1;
    }
    // aberta holds the bound port, which is the actual one when --porta 0 was given.
    saida << "Backend local ouvindo em http://127.0.0.1:" << aberta.valor() << "\n";
    if (admin_porta.valor() >= 0) {
        auto admin_aberta =
            servidor_admin.iniciar("127.0.0.1", static_cast<int>(admin_porta.valor()));
        if (!admin_aberta) {
            erros << "erro: " << admin_aberta.erro().mensagem << "\n";
            return 1;
        }
        saida << "Administração (só testes) em http://127.0.0.1:" << admin_aberta.valor() << "\n";
    }
    // The flush lets a parent process reading stdout see the addresses right away.
    saida << "Dados em " << b.configuracao.pasta_dados.string() << ". Ctrl+C encerra.\n"
          << std::flush;
    int recebido = 0;
    // Blocks until SIGINT or SIGTERM arrives, then stops the admin server before the public one.
    sigwait(&sinais, &recebido);
    servidor_admin.parar();
    servidor.parar();
    saida << "Encerrado.\n";
    return 0;
}

// Only validated commands reach here, and servir and ajuda are handled earlier. That leaves
// "heartbeats" as the only command for the final fallthrough.
Resultado<json> executar_operacao(const Argumentos& a, Backend& b) {
    const std::string& c = a.comando;
    if (c == "criar-conta" || c == "adicionar-radio") {
        auto falta = c == "criar-conta" ? exigir(a, {"email", "senha", "radio"})
                                        : exigir(a, {"email", "radio"});
        if (!falta) {
            return falta.erro();
        }
        return c == "criar-conta"
                   ? op_criar_conta(b, a.valor("email"), a.valor("senha"), a.valores("radio"))
                   : op_adicionar_radios(b, a.valor("email"), a.valores("radio"));
    }
    if (c == "publicar") {
        if (auto falta = exigir(a, {"radio", "pasta"}); !falta) {
            return falta.erro();
        }
        return op_publicar(b, a.valor("radio"), a.valor("pasta"));
    }
    if (c == "revogar") {
        // Exactly one is required: giving both or neither is rejected.
        if (a.tem("dispositivo") == a.tem("email")) {
            return Erro{"informe --dispositivo ID ou --email E (um dos dois)"};
        }
        return a.tem("dispositivo") ? op_revogar_dispositivo(b, a.valor("dispositivo"))
                                    : op_revogar_email(b, a.valor("email"));
    }
    if (c == "publicar-atualizacao") {
        if (auto falta = exigir(a, {"versao", "arquivo"}); !falta) {
            return falta.erro();
        }
        // The fields follow PedidoAtualizacao's order: versao, notas, pacote, assinatura,
        // plataforma. The signature defaults to the package name plus ".minisig", for example
        // "app.tar.gz.minisig".
        return op_publicar_atualizacao(b, {a.valor("versao"), a.valor("notas"), a.valor("arquivo"),
                                           a.valor("assinatura", a.valor("arquivo") + ".minisig"),
                                           a.valor("plataforma", "linux-x86_64")});
    }
    if (c == "radios") {
        return op_listar_radios(b);
    }
    if (c == "dispositivos") {
        return op_listar_dispositivos(b);
    }
    if (c == "reproducoes") {
        return op_listar_reproducoes(b);
    }
    return op_listar_heartbeats(b);
}

std::string ou_nada(const json& v) {
    // null prints as "-", strings print unquoted, and other values are dumped as JSON, so 3 prints
    // as "3".
    return v.is_null() ? "-" : v.is_string() ? v.get<std::string>() : v.dump();
}

void mostrar_texto(const std::string& comando, const json& r, std::ostream& s) {
    if (comando == "criar-conta" || comando == "adicionar-radio") {
        s << (comando == "criar-conta" ? "Conta criada: " + r.value("email", "") + " (id " +
                                             r["conta_id"].get<std::string>() + ")\n"
                                       : std::string("Rádios acrescentadas:\n"));
        for (const auto& radio : r["radios"]) {
            s << radio["id"].get<std::string>() << "  " << radio["nome"].get<std::string>() << "  ("
              << radio["slug"].get<std::string>() << ")\n";
        }
    } else if (comando == "publicar") {
        for (const auto& aviso : r["avisos"]) {
            s << "aviso: " << aviso.get<std::string>() << "\n";
        }
        s << "Publicada a versão " << r["versao"] << " da rádio "
          << r["radio_id"].get<std::string>() << ".\n";
    } else if (comando == "revogar") {
        s << r["revogados"] << " dispositivo(s) revogado(s).\n";
    } else if (comando == "publicar-atualizacao") {
        s << "Atualização " << r["versao"].get<std::string>() << " publicada para "
          << r["plataforma"].get<std::string>() << ".\n";
    } else if (r.empty()) {
        s << "Nada por aqui ainda.\n";
    } else {
        for (const auto& item : r) {
            std::string linha;
            for (const auto& [chave, valor] : item.items()) {
                linha += (linha.empty() ? "" : "  ") + chave + "=" + ou_nada(valor);
            }
            s << linha << "\n";
        }
    }
}

} // namespace

std::string Argumentos::valor(const std::string& nome, const std::string& padrao) const {
    auto it = opcoes.find(nome);
    return it == opcoes.end() ? padrao : it->second;
}

// Collects every occurrence of a repeated option, so "--radio A --radio B" yields both values.
std::vector<std::string> Argumentos::valores(const std::string& nome) const {
    std::vector<std::string> saida;
    for (auto [it, fim] = opcoes.equal_range(nome); it != fim; ++it) {
        saida.push_back(it->second);
    }
    return saida;
}

Resultado<Argumentos> ler_argumentos(const std::vector<std::string>& args) {
    Argumentos a;
    if (args.empty()) {
        a.comando = "ajuda";
        return a;
    }
    a.comando = args[0];
    if (a.comando == "ajuda" || a.comando == "--help" || a.comando == "-h") {
        a.comando = "ajuda";
        return a;
    }
    auto permitidas = opcoes_por_comando.find(a.comando);
    if (permitidas == opcoes_por_comando.end()) {
        return Erro{"comando desconhecido: \"" + a.comando + "\" (veja zafo-backend-local ajuda)"};
    }
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--json") {
            a.json = true;
            continue;
        }
        // Any argument other than --json must be "--name" followed by a value. The next argument
        // is always taken as the value, even if it begins with "--".
        std::string nome = arg.rfind("--", 0) == 0 ? arg.substr(2) : "";
        if (nome.empty() || (nome != "dados" && !permitidas->second.count(nome))) {
            return Erro{"opção desconhecida para " + a.comando + ": \"" + arg + "\""};
        }
        if (i + 1 >= args.size()) {
            return Erro{"falta o valor de " + arg};
        }
        a.opcoes.emplace(nome, args[++i]);
    }
    return a;
}

int executar_cli(const std::vector<std::string>& args, std::ostream& saida, std::ostream& erros) {
    auto lidos = ler_argumentos(args);
    if (!lidos) {
        erros << "erro: " << lidos.erro().mensagem << "\n";
        return 2;
    }
    const Argumentos& a = lidos.valor();
    if (a.comando == "ajuda") {
        saida << ajuda;
        return 0;
    }
    auto config = configuracao(a);
    if (!config) {
        erros << "erro: " << config.erro().mensagem << "\n";
        return 2;
    }
    auto backend = Backend::abrir(config.valor());
    if (!backend) {
        erros << "erro: " << backend.erro().mensagem << "\n";
        return 1;
    }
    if (a.comando == "servir") {
        return servir(a, *backend.valor(), saida, erros);
    }
    auto r = executar_operacao(a, *backend.valor());
    if (!r) {
        erros << "erro: " << r.erro().mensagem << "\n";
        return 1;
    }
    // mostrar_texto is used only when --json was not given.
    mostrar(saida, r.valor(), a.json, [&](const json& v) { mostrar_texto(a.comando, v, saida); });
    return 0;
}

} // namespace zafo::backend

// A ponte de verdade numa porta efêmera, com um catálogo de teste que anota
// cada comando que chegou a rodar.
#include "apoio.hpp"
#include "apoio_ponte.hpp"
#include "base/laco_tarefas.hpp"
#include "ponte/codigos.hpp"
#include "ponte/recursos.hpp"
#include "ponte/seguranca.hpp"
#include "ponte/servidor_http.hpp"
#include "ponte/servidor_ponte.hpp"
#include "ponte/vez.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <httplib.h>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <regex>
#include <span>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace zafo::ponte {
namespace {

// Um soquete cru até a ponte, com prazo de leitura e escrita: uma resposta
// que não vem nesse prazo é a ponte presa.
int conectar(int porta, int prazo_s = 5) {
    // SOCK_CLOEXEC keeps the test's sockets out of any child process the code under test may
    // start.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(porta));
    // If the socket or the connection fails, any opened descriptor is closed and -1 is returned;
    // callers check for a negative value before using it.
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    // The same deadline applies to both directions: once it passes, recv and send return -1
    // instead of blocking, so a stuck ponte fails the test instead of hanging it.
    timeval prazo{prazo_s, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &prazo, sizeof prazo);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &prazo, sizeof prazo);
    return fd;
}

bool mandar(int fd, std::string_view dados) {
    while (!dados.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would kill the test process. The loop is needed because send may write only part of the
        // data.
        ssize_t n = ::send(fd, dados.data(), dados.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        dados.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Lê até o servidor fechar (ou o prazo do soquete passar).
std::string ler_ate_fechar(int fd) {
    std::string lido;
    char buffer[4096];
    ssize_t n;
    // Stops when recv returns 0, meaning the server closed, or -1, meaning a timeout or an error.
    // Whatever arrived before that is kept.
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
        lido.append(buffer, static_cast<std::size_t>(n));
    }
    return lido;
}

int status_de(const std::string& resposta) {
    // Returns 0 for anything that does not start with an HTTP/1.1 status line. Otherwise the three
    // digits after "HTTP/1.1 " are the status, so "HTTP/1.1 413 ..." gives 413.
    if (resposta.rfind("HTTP/1.1 ", 0) != 0 || resposta.size() < 12) {
        return 0;
    }
    return std::stoi(resposta.substr(9, 3));
}

// Um pedido cru: a cabeça e, em seguida, `pedacos` vezes `pedaco` (até a
// ponte fechar), lendo a resposta ao mesmo tempo. Devolve o status.
int pedido_cru(int porta, const std::string& cabeca, const std::string& pedaco,
               std::size_t pedacos) {
    int fd = conectar(porta);
    if (fd < 0) {
        return -1;
    }
    std::string resposta;
    // The response is read on its own thread while the body is still being sent. A server that
    // answers early, such as a 413 before the body ends, and stops reading would otherwise leave a
    // 64 MiB send blocked on full buffers.
    std::thread leitor([&] { resposta = ler_ate_fechar(fd); });
    if (mandar(fd, cabeca)) {
        // Sends the pieces one after another and stops at the first failed send, which happens
        // when the ponte has already closed the connection.
        for (std::size_t i = 0; i < pedacos && mandar(fd, pedaco); ++i) {
        }
    }
    ::shutdown(fd, SHUT_WR);
    leitor.join();
    ::close(fd);
    return status_de(resposta);
}

// O pico de memória residente do processo, zerado a cada `zerar_pico`.
std::size_t kib_de(const char* campo) {
    // Finds the /proc/self/status line that starts with campo and parses the number after it,
    // which is in kB; stoul skips the padding spaces. Returns 0 if the field is absent.
    std::ifstream status("/proc/self/status");
    std::string linha;
    while (std::getline(status, linha)) {
        if (linha.rfind(campo, 0) == 0) {
            return std::stoul(linha.substr(std::string_view(campo).size()));
        }
    }
    return 0;
}

void zerar_pico() {
    // On Linux, writing "5" to clear_refs resets VmHWM to the current resident size, so the next
    // VmHWM reading covers only what happens after this call.
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::string gzip_de_zeros(std::size_t n) {
    z_stream z{};
    // windowBits 31 (15 plus 16) makes zlib write a gzip wrapper instead of a bare zlib stream.
    // Level 9 keeps the compressed zeros very small.
    deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
    std::string entrada(1 << 20, '\0');
    std::string saida;
    char buffer[1 << 16];
    // Feeds the same 1 MiB of zeros until n bytes are covered, so n is rounded up to a whole
    // number of MiB. Only the last round uses Z_FINISH.
    for (std::size_t feito = 0; feito < n; feito += entrada.size()) {
        z.next_in = reinterpret_cast<Bytef*>(entrada.data());
        z.avail_in = static_cast<uInt>(entrada.size());
        int modo = feito + entrada.size() >= n ? Z_FINISH : Z_NO_FLUSH;
        // Drains the output until a call leaves room in the buffer, which means deflate has
        // nothing more to emit for this input.
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, modo);
            saida.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return saida;
}

constexpr ArgumentoDescrito ARGUMENTOS_ECO[] = {{"texto", "texto"}, {"nada", "texto_ou_nulo"}};
constexpr ArgumentoDescrito ARGUMENTOS_NA_PRINCIPAL[] = {{"ligado", "booleano"}};
// Onde picks where each command runs. As the tests below show, Principal commands run on the main
// thread, Faixas commands use their own queue of workers, and Assincrono commands use the common
// workers.
constexpr ComandoDescrito TABELA_TESTE[] = {
    {"eco", Onde::Assincrono, ARGUMENTOS_ECO},
    {"bytes", Onde::Assincrono, {}},
    {"recusa", Onde::Assincrono, {}},
    {"na_principal", Onde::Principal, ARGUMENTOS_NA_PRINCIPAL},
    {"lanca", Onde::Assincrono, {}},
    {"lanca_na_principal", Onde::Principal, {}},
    {"partes", Onde::Assincrono, {}},
    {"partes_quebradas", Onde::Assincrono, {}},
    {"partes_quebradas_no_inicio", Onde::Assincrono, {}},
    {"faixa", Onde::Faixas, {}},
};

// 3 MiB e um pouco, para passar por várias partes de qualquer tamanho.
constexpr std::size_t TAMANHO_EM_PARTES = (3u << 20) + 17;

// Each byte depends on its absolute position, so a lost, repeated or shifted chunk changes the
// bytes that are compared.
char byte_em_partes(std::uint64_t i) {
    return static_cast<char>((i * 131 + 7) % 251);
}

// Um corpo de `tamanho` bytes que falha depois de `falhar_em` bytes entregues.
http::CorpoEmPartes corpo_em_partes(std::uint64_t tamanho, std::uint64_t falhar_em) {
    // The position lives behind a shared_ptr, so every copy of the lambda advances the same
    // counter from one call to the next.
    auto posicao = std::make_shared<std::uint64_t>(0);
    return {tamanho,
            [=](std::span<char> destino) -> Resultado<std::size_t, std::string> {
                // Every read fails once falhar_em bytes have been delivered. With 0 the very first
                // read fails; with falhar_em equal to tamanho, only a read after the whole body
                // fails.
                if (*posicao >= falhar_em) {
                    return falha(std::string("disco sumiu"));
                }
                // Fills at most the destination size, and never more than what is left, so the
                // last read is short and the total equals tamanho.
                const auto n = static_cast<std::size_t>(
                    std::min<std::uint64_t>(destino.size(), tamanho - *posicao));
                for (std::size_t i = 0; i < n; ++i) {
                    destino[i] = byte_em_partes(*posicao + i);
                }
                *posicao += n;
                return n;
            },
            {}};
}

// Uma resposta lida de um soquete cru: o status, o Content-Length anunciado e
// o corpo.
struct RespostaCrua {
    int status = 0;
    std::optional<std::size_t> tamanho;
    // Set when the response carries any Transfer-Encoding header.
    bool em_blocos = false;
    std::string corpo;
};

// Lê respostas seguidas de uma conexão; o que chega além de uma fica para a
// próxima.
class LeitorRespostas {
public:
    explicit LeitorRespostas(int fd) : fd_(fd) {}

    // `so_cabeca`: a resposta de um HEAD, que anuncia o tamanho sem o corpo.
    RespostaCrua proxima(bool so_cabeca) {
        RespostaCrua r;
        std::size_t fim;
        while ((fim = lido_.find("\r\n\r\n")) == std::string::npos) {
            if (!encher()) {
                return r;
            }
        }
        // The header text keeps the last line's CRLF, so the parsing loop finds a terminator for
        // every line. The erase also removes the blank line, leaving lido_ at the first byte of
        // the body.
        const std::string cabeca = lido_.substr(0, fim + 2);
        lido_.erase(0, fim + 4);
        r.status = status_de(cabeca);
        // Starts after the status line and walks one header line at a time.
        for (std::size_t i = cabeca.find("\r\n") + 2; i < cabeca.size();) {
            const std::size_t fim_linha = cabeca.find("\r\n", i);
            std::string linha = cabeca.substr(i, fim_linha - i);
            i = fim_linha + 2;
            // Lowercases only the name, the part before ':', so headers match in any case while
            // values stay untouched.
            const auto nome = static_cast<std::ptrdiff_t>(std::min(linha.find(':'), linha.size()));
            std::transform(linha.begin(), linha.begin() + nome, linha.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (linha.rfind("content-length: ", 0) == 0) {
                r.tamanho = std::stoul(linha.substr(16));
            }
            r.em_blocos = r.em_blocos || linha.rfind("transfer-encoding:", 0) == 0;
        }
        // A HEAD response, or one without Content-Length, has no body read here; a response with
        // neither length nor end would leave its bytes for the next call.
        if (so_cabeca || !r.tamanho) {
            return r;
        }
        // Reads until the whole announced body is buffered. Bytes past it stay in lido_ as the
        // start of the next response.
        while (lido_.size() < *r.tamanho) {
            if (!encher()) {
                return r;
            }
        }
        r.corpo = lido_.substr(0, *r.tamanho);
        lido_.erase(0, *r.tamanho);
        return r;
    }

    // Nada chegou além das respostas lidas, e a conexão segue aberta.
    bool nada_mais() {
        char c;
        // True only when nothing is buffered and a non-blocking recv finds no data (EAGAIN). A
        // closed connection returns 0 instead, so it fails this check.
        return lido_.empty() && ::recv(fd_, &c, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
    }

private:
    // Appends one recv's worth of bytes. It returns false on close or timeout, and the callers
    // then stop with a partial RespostaCrua.
    bool encher() {
        char buffer[4096];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return false;
        }
        lido_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    int fd_;
    std::string lido_;
};

// Runs the ponte with TABELA_TESTE. executados_ counts the handlers that actually ran; the three
// "partes" handlers do not add to it.
class PonteTeste : public teste::PonteDeTeste {
protected:
    PonteTeste() : PonteDeTeste(TABELA_TESTE) {}

    void SetUp() override {
        // Replies with the "texto" argument as a JSON value, so the body is a quoted JSON string.
        catalogo_.registrar("eco", [this](const Json& args) {
            ++executados_;
            return Resposta::ok(args["texto"]);
        });
        catalogo_.registrar("bytes", [this](const Json&) {
            ++executados_;
            return Resposta::binaria(std::string("\0\1\2\xff", 4));
        });
        catalogo_.registrar("partes", [](const Json&) {
            // The whole body is served and no read fails.
            return Resposta::em_partes(corpo_em_partes(TAMANHO_EM_PARTES, TAMANHO_EM_PARTES));
        });
        catalogo_.registrar("partes_quebradas", [](const Json&) {
            // The body fails after the first MiB (1u << 20) has been delivered.
            return Resposta::em_partes(corpo_em_partes(TAMANHO_EM_PARTES, 1u << 20));
        });
        catalogo_.registrar("partes_quebradas_no_inicio", [](const Json&) {
            // The body fails on the first read, before any byte is delivered.
            return Resposta::em_partes(corpo_em_partes(TAMANHO_EM_PARTES, 0));
        });
        // Same body as "partes", but counted and routed to the Faixas queue, so it can be timed
        // against blocked common workers.
        catalogo_.registrar("faixa", [this](const Json&) {
            ++executados_;
            return Resposta::em_partes(corpo_em_partes(TAMANHO_EM_PARTES, TAMANHO_EM_PARTES));
        });
        catalogo_.registrar("recusa", [this](const Json&) {
            ++executados_;
            Json erro;
            erro["codigo"] = "em_andamento";
            erro["mensagem"] = "Já estou sincronizando.";
            return Resposta::recusa(erro);
        });
        catalogo_.registrar("na_principal", [this](const Json&) {
            ++executados_;
            // Replies true only when the handler runs on principal_, the main thread.
            return Resposta::ok(std::this_thread::get_id() == principal_);
        });
        for (const char* nome : {"lanca", "lanca_na_principal"}) {
            // Both names throw, one from a worker and one from the main thread, to check that an
            // exception on either side still gets a reply.
            catalogo_.registrar(nome, [this](const Json&) -> Resposta {
                ++executados_;
                throw std::runtime_error("quebrou por dentro");
            });
        }
        // Every handler is registered before the base SetUp, so the catalog is complete when the
        // ponte is set up there.
        PonteDeTeste::SetUp();
    }

    httplib::Client cliente() { return httplib::Client("127.0.0.1", ponte_->porta()); }

    // Prende a thread principal até o futuro devolvido ser destruído ou cumprido.
    std::shared_ptr<std::promise<void>> parar_principal() {
        // Posts a task that waits on a shared future, which blocks the main thread's loop. It is
        // released by set_value, or by destroying the promise, which makes the future ready.
        auto soltar = std::make_shared<std::promise<void>>();
        laco_.postar([espera = soltar->get_future().share()] { espera.wait(); });
        return soltar;
    }

    // Espera a thread principal rodar tudo o que já estava na fila dela.
    void esvaziar_principal() {
        std::promise<void> feito;
        // The marker is posted behind everything already queued, so once it is set those tasks
        // have run.
        laco_.postar([&feito] { feito.set_value(); });
        feito.get_future().wait();
    }

    httplib::Headers autorizado() const { return {{"Authorization", "Bearer " + ponte_->token()}}; }

    httplib::Result chamar(const std::string& comando, const std::string& corpo,
                           httplib::Headers cabecalhos) {
        auto c = cliente();
        // Each call uses a new client and posts to /ipc/<comando> with the given headers.
        return c.Post(("/ipc/" + comando).c_str(), cabecalhos, corpo, "application/json");
    }
};

TEST_F(PonteTeste, RespondeJsonBytesERecusas) {
    // "nada" may be null or text ("texto_ou_nulo"), so this body and the one with "x" below are
    // both valid.
    auto r = chamar("eco", R"({"texto":"olá","nada":null})", autorizado());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "\"olá\"");

    // A própria origem é aceita (é o que o navegador manda em POST e módulos).
    auto com_origem = autorizado();
    com_origem.emplace("Origin", origem_da_ponte(ponte_->porta()));
    r = chamar("eco", R"({"texto":"mesma origem","nada":"x"})", com_origem);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);

    r = chamar("bytes", "{}", autorizado());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/octet-stream");
    EXPECT_EQ(r->body, std::string("\0\1\2\xff", 4));

    // An empty body is accepted by a command with no arguments. A refusal carries
    // STATUS_RECUSA_COMANDO and the handler's error object as the body.
    r = chamar("recusa", "", autorizado());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, STATUS_RECUSA_COMANDO);
    EXPECT_EQ(r->body, R"({"codigo":"em_andamento","mensagem":"Já estou sincronizando."})");
    // Two eco calls, one bytes call and one recusa call: 4 handlers ran.
    EXPECT_EQ(executados_, 4);
}

// Um comando que lança responde 500 logo, e a ponte (e a thread principal)
// seguem atendendo.
TEST_F(PonteTeste, ComandoQueLancaRespondeFalhaEAPonteSegue) {
    // Each throwing command is called twice, to show that a throw on a worker or on the main
    // thread leaves that side able to serve the next request.
    for (std::string nome : {"lanca", "lanca_na_principal", "lanca", "lanca_na_principal"}) {
        auto c = cliente();
        c.set_read_timeout(1, 0); // uma resposta que não vem em 1 s é a ponte presa
        auto r = c.Post(("/ipc/" + nome).c_str(), autorizado(), "{}", "application/json");
        ASSERT_TRUE(r) << nome << ": sem resposta";
        EXPECT_EQ(r->status, STATUS_FALHA_INTERNA) << nome;
        // The failure body is the message encoded as a JSON string.
        EXPECT_EQ(r->body, Json("o comando " + nome + " falhou por um erro interno").dump());
    }
    auto r = chamar("na_principal", R"({"ligado":true})", autorizado());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "true");
    r = chamar("eco", R"({"texto":"ainda aqui","nada":null})", autorizado());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "\"ainda aqui\"");
    // Four throws, one na_principal and one eco: 6 handlers ran.
    EXPECT_EQ(executados_, 6);
}

TEST_F(PonteTeste, ComandosPrincipaisRodamNaThreadPrincipal) {
    auto r = chamar("na_principal", R"({"ligado":true})", autorizado());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "true");
}

// A tabela de pedidos hostis está em test_ponte_recusas.cpp (vale também no Windows).

TEST_F(PonteTeste, PaginaServidaComPoliticaECompressao) {
    auto c = cliente();
    // Asking for identity keeps the page uncompressed, so its text can be searched.
    auto r = c.Get("/", {{"Accept-Encoding", "identity"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(r->body.find("<title>Zafo Player</title>"), std::string::npos);
    EXPECT_EQ(r->get_header_value("Content-Security-Policy"),
              "default-src 'self'; media-src 'self' blob:; img-src 'self' data: blob: "
              "https://*.supabase.co; style-src 'self' 'unsafe-inline'; connect-src 'self' ipc: "
              "http://127.0.0.1:" +
                  std::to_string(ponte_->porta()));

    // Com gzip aceito, vai o conteúdo já comprimido na compilação.
    httplib::Client cru("127.0.0.1", ponte_->porta());
    // Turns off the client's decompression, so the Content-Encoding header and the raw gzip bytes
    // can be checked.
    cru.set_decompress(false);
    auto z = cru.Get("/js/ponte.js", {{"Accept-Encoding", "gzip"}});
    ASSERT_TRUE(z);
    EXPECT_EQ(z->get_header_value("Content-Encoding"), "gzip");
    EXPECT_EQ(descomprimir_gzip(z->body).valor(), conteudo_recurso("/js/ponte.js").valor());

    EXPECT_EQ(c.Get("/nao-existe.js")->status, 404);
    // A Host header that is not the ponte's own address makes even a plain page request fail with
    // 403.
    EXPECT_EQ(c.Get("/", {{"Host", "evil.example"}})->status, 403);
}

TEST_F(PonteTeste, EventosChegamAoFluxo) {
    std::string recebido;
    std::atomic<bool> conectado{false};
    std::thread leitor([&] {
        auto c = cliente();
        // Returning false ends the streaming Get once "bandeja-pular" arrives, which lets the
        // thread finish.
        c.Get("/eventos", autorizado(), [&](const char* dados, std::size_t n) {
            conectado = true;
            recebido.append(dados, n);
            return recebido.find("bandeja-pular") == std::string::npos;
        });
    });
    // O primeiro evento só é emitido depois que o leitor entrou na lista.
    while (eventos_.quantos_ouvintes() == 0) {
        std::this_thread::yield();
    }
    // emitir returns true while the stream is open; after encerrar it returns false.
    EXPECT_TRUE(eventos_.emitir("bandeja-pausar", nullptr));
    Json progresso;
    progresso["feitas"] = 3;
    progresso["total"] = 10;
    eventos_.emitir("sync-progresso", progresso);
    eventos_.emitir("bandeja-pular", nullptr);
    leitor.join();
    // Each event arrives as an "event:" line, a "data:" line with the JSON (null as "null") and a
    // blank line.
    EXPECT_NE(recebido.find("event: bandeja-pausar\ndata: null\n\n"), std::string::npos)
        << recebido;
    EXPECT_NE(recebido.find("event: sync-progresso\ndata: {\"feitas\":3,\"total\":10}\n\n"),
              std::string::npos);

    eventos_.encerrar();
    EXPECT_FALSE(eventos_.emitir("bandeja-pular", nullptr));

    // The event stream needs the token: without it the answer is 401.
    auto sem_token = cliente().Get("/eventos");
    ASSERT_TRUE(sem_token);
    EXPECT_EQ(sem_token->status, 401);
}

// Abusos pela porta local: cada um recusado com o seu status sem que o corpo
// custe memória, e a chamada seguinte da página atendida.
TEST_F(PonteTeste, AbusosRecusadosSemCustarMemoria) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(ponte_->porta()) + "\r\n";
    const std::string token = "Authorization: Bearer " + ponte_->token() + "\r\n";
    const std::string ipc = "POST /ipc/eco HTTP/1.1\r\n" + host;
    const std::string zeros(64 * 1024, '\0');
    // A single chunk of 0x10000 = 65536 bytes, exactly the zeros it wraps. Sent 1024 times, it
    // makes 64 MiB.
    const std::string em_blocos = "10000\r\n" + zeros + "\r\n";
    // 64 MiB of zeros that compress to a small body, so the Content-Length stays small while the
    // decompressed size does not.
    const std::string bomba = gzip_de_zeros(std::size_t(64) << 20);
    // 90,000 nested arrays, which must be refused with 400 even with a valid token.
    const std::string fundo = std::string(90'000, '[') + std::string(90'000, ']');
    const std::size_t muitos = 1024; // 64 MiB em pedaços de 64 KiB
    auto tamanho = [](const std::string& corpo) {
        return "Content-Length: " + std::to_string(corpo.size()) + "\r\n\r\n";
    };
    struct Caso {
        const char* nome;
        std::string cabeca;
        std::string pedaco;
        std::size_t pedacos;
        int status;
    };
    // The status separates the checks: 401 is the token check, 413 the size limit, 415 a
    // Content-Encoding, 501 an unsupported Transfer-Encoding, 400 a malformed request or an
    // ambiguous Host, and 431 an oversized header.
    const std::vector<Caso> casos = {
        {"em blocos sem token", ipc + "Transfer-Encoding: chunked\r\n\r\n", em_blocos, muitos, 401},
        {"em blocos com token, além do limite", ipc + token + "Transfer-Encoding: chunked\r\n\r\n",
         em_blocos, muitos, 413},
        {"em blocos num recurso",
         "GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n", em_blocos, muitos,
         400},
        {"1 GiB anunciado com token", ipc + token + "Content-Length: 1073741824\r\n\r\n", zeros,
         muitos, 413},
        {"gzip sem token", ipc + "Content-Encoding: gzip\r\n" + tamanho(bomba), bomba, 1, 401},
        {"gzip com token", ipc + token + "Content-Encoding: gzip\r\n" + tamanho(bomba), bomba, 1,
         415},
        {"outra codificação de transferência",
         ipc + token + "Transfer-Encoding: gzip, chunked\r\n\r\n", em_blocos, muitos, 501},
        {"tamanho e blocos juntos",
         ipc + token + "Content-Length: 10\r\nTransfer-Encoding: chunked\r\n\r\n", em_blocos,
         muitos, 400},
        {"Host repetido", ipc + host + token + tamanho("{}"), "{}", 1, 400},
        {"Host de fora depois do certo", ipc + "Host: evil.example\r\n" + token + tamanho("{}"),
         "{}", 1, 400},
        {"Host de fora antes do certo",
         "POST /ipc/eco HTTP/1.1\r\nHost: evil.example\r\n" + host + token + tamanho("{}"), "{}", 1,
         400},
        {"cabeça grande demais",
         "GET / HTTP/1.1\r\n" + host + "X-Enchimento: " + std::string(20'000, 'a') + "\r\n\r\n", "",
         0, 431},
        {"90 000 níveis de JSON com token", ipc + token + tamanho(fundo), fundo, 1, 400},
        {"caminho malformado", "GET /%zz HTTP/1.1\r\n" + host + "\r\n", "", 0, 400},
    };
    for (const auto& caso : casos) {
        // The resident size is taken before the request and the peak is reset to it, so VmHWM
        // afterwards covers only this case.
        const std::size_t antes = kib_de("VmRSS:");
        zerar_pico();
        EXPECT_EQ(pedido_cru(ponte_->porta(), caso.cabeca, caso.pedaco, caso.pedacos), caso.status)
            << caso.nome;
        const std::size_t pico = kib_de("VmHWM:");
        // The peak may rise by less than 24 MiB (24 * 1024 KiB), well below the 64 MiB some cases
        // send, so no refused body may be held in memory whole.
        EXPECT_LT(pico, antes + 24 * 1024)
            << caso.nome << ": pico " << (pico - antes) / 1024 << " MiB acima";
        // A valid eco after each case shows the ponte still serves. These calls are the only
        // handlers that run, so executados_ ends equal to the number of cases.
        auto r = chamar("eco", R"({"texto":"seguinte","nada":null})", autorizado());
        ASSERT_TRUE(r) << caso.nome;
        EXPECT_EQ(r->status, 200) << caso.nome;
    }
    // Só as chamadas legítimas chegaram a rodar.
    EXPECT_EQ(executados_, static_cast<int>(casos.size()));
}

// Os caminhos felizes do HTTP num soquete cru: a mesma conexão serve pedidos
// seguidos, pedidos mandados numa escrita só saem na ordem, o corpo em blocos
// chega inteiro e o HEAD anuncia o tamanho do GET sem mandar o corpo.
TEST_F(PonteTeste, UmaConexaoServePedidosSeguidosEmBlocosEHead) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(ponte_->porta()) + "\r\n";
    const std::string token = "Authorization: Bearer " + ponte_->token() + "\r\n";
    // Builds a complete eco request with the exact Content-Length of its JSON body.
    auto eco = [&](const std::string& texto) {
        const std::string corpo = R"({"texto":")" + texto + R"(","nada":null})";
        return "POST /ipc/eco HTTP/1.1\r\n" + host + token +
               "Content-Length: " + std::to_string(corpo.size()) + "\r\n\r\n" + corpo;
    };
    const std::string pagina = "GET / HTTP/1.1\r\n" + host + "Accept-Encoding: identity\r\n\r\n";
    const std::string so_cabeca =
        "HEAD / HTTP/1.1\r\n" + host + "Accept-Encoding: identity\r\n\r\n";
    // Chunk sizes are hex: 9 is the 9 bytes of {"texto":, b is the 11 bytes of "em blocos" (after
    // a ";parte=2" extension that must be ignored), and D is the 13 bytes of ,"nada":null}. Then
    // comes the last chunk and a trailer.
    const std::string em_blocos = "POST /ipc/eco HTTP/1.1\r\n" + host + token +
                                  "Transfer-Encoding: chunked\r\n\r\n"
                                  "9\r\n{\"texto\":\r\n"
                                  "b;parte=2\r\n\"em blocos\"\r\n"
                                  "D\r\n,\"nada\":null}\r\n"
                                  "0\r\nX-Fim: sim\r\n\r\n";
    const std::string index = conteudo_recurso("/").valor();
    struct Esperada {
        int status;
        std::string corpo;
        bool so_cabeca = false;
    };
    struct Envio {
        std::string bytes; // numa escrita só
        std::vector<Esperada> respostas;
    };
    struct Caso {
        const char* nome;
        std::vector<Envio> envios;
        int comandos;
    };
    // comandos is how many handlers each case must run. The page and HEAD requests run none, so
    // the last case expects 0.
    const std::vector<Caso> casos = {
        {"dois pedidos, um depois do outro",
         {{eco("um"), {{200, "\"um\""}}}, {eco("dois"), {{200, "\"dois\""}}}},
         2},
        {"três pedidos numa escrita só",
         {{eco("um") + pagina + eco("dois"), {{200, "\"um\""}, {200, index}, {200, "\"dois\""}}}},
         2},
        {"corpo em blocos, com extensão e trailer",
         {{em_blocos, {{200, "\"em blocos\""}}}, {eco("depois"), {{200, "\"depois\""}}}},
         2},
        {"HEAD e depois GET", {{so_cabeca, {{200, index, true}}}, {pagina, {{200, index}}}}, 0},
    };
    for (const auto& caso : casos) {
        const int antes = executados_;
        int fd = conectar(ponte_->porta());
        ASSERT_GE(fd, 0) << caso.nome;
        LeitorRespostas leitor(fd);
        for (const auto& envio : caso.envios) {
            ASSERT_TRUE(mandar(fd, envio.bytes)) << caso.nome;
            for (const auto& esperada : envio.respostas) {
                // Responses are read in order from the same buffer, so three requests sent in one
                // write must come back as three responses in the order sent.
                auto r = leitor.proxima(esperada.so_cabeca);
                EXPECT_EQ(r.status, esperada.status) << caso.nome;
                // HEAD must announce the same length as GET, even though its body stays empty.
                EXPECT_EQ(r.tamanho, esperada.corpo.size()) << caso.nome;
                // Every reply here must use Content-Length, not chunked encoding.
                EXPECT_FALSE(r.em_blocos) << caso.nome;
                // Sem EXPECT_EQ: a página inteira no relatório esconderia o caso.
                EXPECT_TRUE(r.corpo == (esperada.so_cabeca ? "" : esperada.corpo))
                    << caso.nome << ": " << r.corpo.size() << " bytes: " << r.corpo.substr(0, 60);
            }
        }
        // After the expected responses, no extra bytes may arrive, and the connection must still
        // be open.
        EXPECT_TRUE(leitor.nada_mais()) << caso.nome;
        ::close(fd);
        EXPECT_EQ(executados_ - antes, caso.comandos) << caso.nome;
    }
}

// Um corpo em partes chega inteiro, com o tamanho na cabeça, e a conexão
// serve o pedido seguinte; uma falha na primeira parte vira a recusa do
// comando; uma falha depois corta a conexão antes do fim anunciado, e a ponte
// segue atendendo.
TEST_F(PonteTeste, CorpoEmPartesChegaInteiroOuCortado) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(ponte_->porta()) + "\r\n";
    const std::string token = "Authorization: Bearer " + ponte_->token() + "\r\n";
    auto pedido = [&](const std::string& comando, const std::string& corpo) {
        return "POST /ipc/" + comando + " HTTP/1.1\r\n" + host + token +
               "Content-Length: " + std::to_string(corpo.size()) + "\r\n\r\n" + corpo;
    };
    // The expected body is built with the same byte function at every position, so any difference
    // in order or content shows up.
    std::string esperado(TAMANHO_EM_PARTES, '\0');
    for (std::size_t i = 0; i < esperado.size(); ++i) {
        esperado[i] = byte_em_partes(i);
    }

    int fd = conectar(ponte_->porta());
    ASSERT_GE(fd, 0);
    LeitorRespostas leitor(fd);
    // Both requests go in one write. The eco reply can only parse if the streamed body ended
    // exactly at the announced length.
    ASSERT_TRUE(
        mandar(fd, pedido("partes", "{}") + pedido("eco", R"({"texto":"depois","nada":null})")));
    auto r = leitor.proxima(false);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.tamanho, TAMANHO_EM_PARTES);
    EXPECT_TRUE(r.corpo == esperado) << r.corpo.size() << " bytes";
    r = leitor.proxima(false);
    EXPECT_EQ(r.corpo, "\"depois\"");
    ::close(fd);

    // A failure before any byte is sent can still become a normal refusal: STATUS_RECUSA_COMANDO,
    // with the error text as a JSON string.
    auto recusada = chamar("partes_quebradas_no_inicio", "{}", autorizado());
    ASSERT_TRUE(recusada);
    EXPECT_EQ(recusada->status, STATUS_RECUSA_COMANDO);
    EXPECT_EQ(recusada->body, "\"disco sumiu\"");

    teste::CapturaLog log;
    fd = conectar(ponte_->porta());
    ASSERT_GE(fd, 0);
    // Here the headers, with the full Content-Length, are already sent when the read fails after 1
    // MiB. The ponte can only cut the connection short.
    ASSERT_TRUE(mandar(fd, pedido("partes_quebradas", "{}")));
    std::string recebido;
    char buffer[1 << 16];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
        recebido.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // n == 0 means the ponte closed the connection; -1 would mean the socket deadline passed
    // instead.
    EXPECT_EQ(n, 0) << "a ponte fecha a conexão";
    const auto fim_cabeca = recebido.find("\r\n\r\n");
    ASSERT_NE(fim_cabeca, std::string::npos);
    EXPECT_NE(recebido.find("Content-Length: " + std::to_string(TAMANHO_EM_PARTES)),
              std::string::npos);
    // Exactly 1 MiB (1u << 20 = 1048576 bytes) of body arrived after the header before the cut.
    EXPECT_EQ(recebido.size() - fim_cabeca - 4, 1u << 20);
    EXPECT_EQ(log.contar("[WARN] resposta cortada em 1048576 de " +
                         std::to_string(TAMANHO_EM_PARTES) + " bytes: disco sumiu"),
              1u);

    // The cut affected only that connection: a new call still gets its reply.
    auto depois = chamar("eco", R"({"texto":"segue","nada":null})", autorizado());
    ASSERT_TRUE(depois);
    EXPECT_EQ(depois->body, "\"segue\"");
}

// A ponte com um prazo curto para a thread principal.
class PrincipalParadaTeste : public PonteTeste {
protected:
    void SetUp() override {
        // The deadline is set before the base SetUp, so the ponte starts with 400 ms to wait for
        // the main thread.
        prazo_principal_ = std::chrono::milliseconds(400);
        PonteTeste::SetUp();
    }
};

// A janela parada: cada comando da thread principal desiste no prazo com uma
// recusa e não roda depois; nenhum trabalhador fica preso, e mais pedidos que
// trabalhadores são todos respondidos.
TEST_F(PrincipalParadaTeste, ComandoDaPrincipalDesisteNoPrazoENaoRodaDepois) {
    // The main thread is blocked for the whole burst of requests.
    auto soltar = parar_principal();
    constexpr int PEDIDOS = 24; // mais que os 16 trabalhadores
    std::vector<std::thread> pedidos;
    std::vector<int> status(PEDIDOS, 0);
    std::vector<std::string> corpos(PEDIDOS);
    for (int i = 0; i < PEDIDOS; ++i) {
        pedidos.emplace_back([&, i] {
            auto c = cliente();
            c.set_read_timeout(30, 0);
            auto r =
                c.Post("/ipc/na_principal", autorizado(), R"({"ligado":true})", "application/json");
            status[i] = r ? r->status : -1;
            corpos[i] = r ? r->body : "";
        });
    }
    for (auto& t : pedidos) {
        t.join();
    }
    for (int i = 0; i < PEDIDOS; ++i) {
        // Every request gets STATUS_PRINCIPAL_OCUPADA within the deadline, even though there are
        // more requests than workers.
        EXPECT_EQ(status[i], STATUS_PRINCIPAL_OCUPADA) << i;
        EXPECT_EQ(corpos[i],
                  "a janela não respondeu a tempo ao comando na_principal; tente de novo")
            << i;
    }
    // Releasing the main thread and then draining its queue runs anything left over. executados_
    // staying 0 shows that no abandoned command ran late.
    soltar->set_value();
    esvaziar_principal();
    EXPECT_EQ(executados_, 0) << "um comando que desistiu não roda depois";
    // Once the main thread is free again, the same command gets its 200.
    auto r = chamar("na_principal", R"({"ligado":true})", autorizado());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "true");
}

// Todos os trabalhadores comuns esperando a thread principal parada: os
// pedidos das faixas têm a fila deles e saem na hora, inteiros.
TEST_F(PonteTeste, FaixasTemFilaQueOsOutrosComandosNaoOcupam) {
    auto soltar = parar_principal();
    constexpr int PRESOS = 16;
    std::vector<std::thread> presos;
    std::atomic<int> respondidos{0};
    for (int i = 0; i < PRESOS; ++i) {
        presos.emplace_back([&] {
            auto c = cliente();
            c.set_read_timeout(30, 0);
            auto r =
                c.Post("/ipc/na_principal", autorizado(), R"({"ligado":true})", "application/json");
            respondidos += r && r->status == 200 ? 1 : 0;
        });
    }
    // Cada um dos 16 trabalhadores comuns postou o seu e espera a vez.
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // postados_ is polled, with a 20 s limit, until all 16 common workers have posted their
    // command to the blocked main thread.
    while (postados_ < PRESOS && std::chrono::steady_clock::now() < limite) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(postados_, PRESOS);
    // Three track requests, each with a 5 s read timeout, must get their full body while every
    // common worker is still waiting.
    for (int i = 0; i < 3; ++i) {
        auto faixa = cliente();
        faixa.set_read_timeout(5, 0);
        auto r = faixa.Post("/ipc/faixa", autorizado(), "{}", "application/json");
        ASSERT_TRUE(r) << i;
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->body.size(), TAMANHO_EM_PARTES);
    }
    // No blocked request may have been answered before the main thread is released.
    EXPECT_EQ(respondidos, 0);
    soltar->set_value();
    for (auto& t : presos) {
        t.join();
    }
    // After the release, all 16 blocked requests get 200.
    EXPECT_EQ(respondidos, PRESOS);
}

// Centenas de conexões mandando a cabeça a conta-gotas não prendem a ponte: a
// página segue atendida. O prazo de leitura do cliente detecta o travamento.
TEST_F(PonteTeste, ClientesLentosNaoTomamOLugarDaPagina) {
    constexpr int LENTOS = 500;
    const std::string inicio =
        "POST /ipc/eco HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(ponte_->porta()) + "\r\n";
    std::vector<int> lentos;
    // 500 open connections that never finish a request header.
    for (int i = 0; i < LENTOS; ++i) {
        int fd = conectar(ponte_->porta());
        ASSERT_GE(fd, 0) << i;
        lentos.push_back(fd);
    }
    // Each round sends one more byte on every slow connection, then checks that an eco and the
    // page are still answered within 1 s.
    for (std::size_t byte = 0; byte < 3; ++byte) {
        for (int fd : lentos) {
            EXPECT_TRUE(mandar(fd, inicio.substr(byte, 1)));
        }
        auto c = cliente();
        c.set_connection_timeout(1, 0);
        c.set_read_timeout(1, 0);
        c.set_write_timeout(1, 0);
        auto r = c.Post("/ipc/eco", autorizado(), R"({"texto":"ainda atendo","nada":null})",
                        "application/json");
        ASSERT_TRUE(r) << "sem resposta com " << LENTOS << " conexões lentas";
        EXPECT_EQ(r->body, "\"ainda atendo\"");
        auto pagina = c.Get("/");
        ASSERT_TRUE(pagina);
        EXPECT_EQ(pagina->status, 200);
    }
    for (int fd : lentos) {
        ::close(fd);
    }
}

// O servidor da ponte com prazos e tetos curtos, para vê-los agir.
http::Rotas rotas_simples() {
    // triar decides per request: /corpo goes to a worker that replies with the body length, and
    // anything else is answered at once with "ok". fluxo does nothing.
    http::Rotas r;
    r.triar = [](const http::Pedido& p) {
        if (p.caminho == "/corpo") {
            return http::Triagem{http::Destino::Trabalhador, {}};
        }
        return http::Triagem{http::Destino::Responder, http::RespostaHttp::texto(200, "ok")};
    };
    r.atender = [](const http::Pedido& p) {
        return http::RespostaHttp::texto(200, std::to_string(p.corpo.size()));
    };
    r.fluxo = [](const http::Pedido&, const http::Escrever&, const http::Viva&) {};
    return r;
}

// Verdadeiro se o servidor fechou (FIN ou RST); o prazo do soquete passar não conta.
bool fechada(int fd) {
    char c;
    // A blocking one-byte read. 0 is FIN and ECONNRESET is RST; the socket deadline, or a data
    // byte, returns false.
    ssize_t n = ::recv(fd, &c, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

// Verdadeiro se o servidor fechou a conexão enquanto ela gotejava um byte
// a cada 50 ms (no máximo 200 bytes).
bool fechada_gotejando(int fd) {
    // Polls up to 50 ms for the connection to become readable; if it does, checks whether it was a
    // close. Otherwise sends one more byte, and a failed send counts as closed. 200 rounds bound
    // the wait to about 10 s.
    for (int i = 0; i < 200; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            return fechada(fd);
        }
        if (!mandar(fd, "a")) {
            return true;
        }
    }
    return false;
}

TEST(ServidorHttp, PrazosDaCabecaEDoPedidoFecham) {
    http::Limites limites;
    limites.prazo_cabeca = std::chrono::milliseconds(300);
    limites.prazo_pedido = std::chrono::milliseconds(600);
    // Port 0 lets the system pick a free port, which is read back with porta().
    auto servidor = http::ServidorHttp::abrir(0, limites, rotas_simples());
    ASSERT_TRUE(servidor) << servidor.erro();
    (*servidor)->comecar();
    const int porta = (*servidor)->porta();
    // The first request never ends its header, so the 300 ms header deadline must close it. The
    // second ends its header but drips a 1000-byte body at about one byte every 50 ms, so the 600
    // ms request deadline must close it.
    for (std::string inicio :
         {"GET / HTTP/1.1\r\nX-Lento: ", "POST /corpo HTTP/1.1\r\nContent-Length: 1000\r\n\r\n"}) {
        int fd = conectar(porta);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(mandar(fd, inicio));
        EXPECT_TRUE(fechada_gotejando(fd)) << inicio;
        ::close(fd);
    }
    // Quem manda o pedido inteiro é atendido.
    EXPECT_EQ(pedido_cru(porta, "POST /corpo HTTP/1.1\r\nContent-Length: 3\r\n\r\n", "abc", 1),
              200);
}

TEST(ServidorHttp, NoTetoAConexaoMaisAntigaSemCabecaCede) {
    http::Limites limites;
    // Caps total connections and connections per address at 8, so the 8 slow ones below fill every
    // slot.
    limites.conexoes = 8;
    limites.por_endereco = 8;
    auto servidor = http::ServidorHttp::abrir(0, limites, rotas_simples());
    ASSERT_TRUE(servidor) << servidor.erro();
    (*servidor)->comecar();
    const int porta = (*servidor)->porta();
    std::vector<int> lentas;
    // Each connection sends an incomplete request line and then stalls.
    for (int i = 0; i < 8; ++i) {
        lentas.push_back(conectar(porta));
        ASSERT_TRUE(mandar(lentas.back(), "GET / HT"));
    }
    httplib::Client c("127.0.0.1", porta);
    c.set_read_timeout(1, 0);
    // The ninth connection is served. To make room, the oldest connection without a complete
    // header is closed, while the newest stays open: its non-blocking recv gives EAGAIN.
    auto r = c.Get("/");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "ok");
    EXPECT_TRUE(fechada(lentas.front())) << "a mais antiga devia ter cedido";
    char byte;
    EXPECT_EQ(::recv(lentas.back(), &byte, 1, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EAGAIN) << "a mais nova segue aberta";
    for (int fd : lentas) {
        ::close(fd);
    }
}

TEST(Seguranca, TokenEComparacao) {
    auto a = novo_token().valor();
    auto b = novo_token().valor();
    // A token is 64 characters long and two tokens differ.
    EXPECT_EQ(a.size(), 64u);
    EXPECT_NE(a, b);
    // The scheme must be exactly "Bearer " followed by the whole token: a truncated token, a
    // lowercase scheme and an empty token are all rejected.
    EXPECT_TRUE(autorizacao_valida("Bearer " + a, a));
    EXPECT_FALSE(autorizacao_valida("Bearer " + a.substr(0, 63), a));
    EXPECT_FALSE(autorizacao_valida("bearer " + a, a));
    EXPECT_FALSE(autorizacao_valida("Bearer ", ""));
    EXPECT_TRUE(host_valido("127.0.0.1:8080", 8080));
    EXPECT_FALSE(host_valido("127.0.0.1:8081", 8080));
    EXPECT_FALSE(host_valido("127.0.0.1", 8080));
    // A missing Origin is accepted, but the literal "null" origin is not.
    EXPECT_TRUE(origem_valida(std::nullopt, 8080));
    EXPECT_TRUE(origem_valida("http://127.0.0.1:8080", 8080));
    EXPECT_FALSE(origem_valida("null", 8080));
}

} // namespace
} // namespace zafo::ponte

namespace zafo::ponte {
namespace {

// Quem conecta depois recebe o último resultado e o progresso em andamento,
// nessa ordem; um resultado novo esquece o progresso de antes.
TEST(EventosRetidos, OuvinteNovoRecebeASituacaoDoMomento) {
    Eventos eventos;
    // sync-resultado is retained, and emitting it drops a retained sync-progresso. sync-progresso
    // is retained on its own, keeping only the latest value.
    eventos.reter("sync-resultado", {"sync-progresso"});
    eventos.reter("sync-progresso");
    // Drains with a zero wait, so only events already queued for the listener are returned.
    auto proximos = [](Eventos::Ouvinte& o) {
        std::vector<std::string> v;
        while (auto e = o.proximo(std::chrono::milliseconds(0))) {
            v.push_back(*e);
        }
        return v;
    };
    auto texto = [](const std::string& nome, const Json& dados) {
        return "event: " + nome + "\ndata: " + dados.dump() + "\n\n";
    };
    // Before anything is retained, a new listener starts empty.
    EXPECT_TRUE(proximos(*eventos.ouvir()).empty());

    ASSERT_TRUE(eventos.emitir("sync-resultado", Json{{"tipo", "ok"}, {"n", 1}}));
    ASSERT_TRUE(eventos.emitir("sync-progresso", Json{{"feitos", 1}}));
    ASSERT_TRUE(eventos.emitir("sync-progresso", Json{{"feitos", 2}}));
    ASSERT_TRUE(eventos.emitir("bandeja-pausar", nullptr));
    // A new listener gets the result, then only the latest progress. The bandeja-pausar event is
    // not retained, so it is not replayed.
    EXPECT_EQ(proximos(*eventos.ouvir()),
              (std::vector<std::string>{texto("sync-resultado", Json{{"tipo", "ok"}, {"n", 1}}),
                                        texto("sync-progresso", Json{{"feitos", 2}})}));

    // A new result drops the progress retained before it.
    ASSERT_TRUE(eventos.emitir("sync-resultado", Json{{"tipo", "ok"}, {"n", 2}}));
    auto ouvinte = eventos.ouvir();
    EXPECT_EQ(proximos(*ouvinte),
              (std::vector<std::string>{texto("sync-resultado", Json{{"tipo", "ok"}, {"n", 2}})}));
    // Depois de conectar, o ouvinte segue recebendo normalmente, sem repetição.
    ASSERT_TRUE(eventos.emitir("sync-progresso", Json{{"feitos", 7}}));
    EXPECT_EQ(proximos(*ouvinte),
              (std::vector<std::string>{texto("sync-progresso", Json{{"feitos", 7}})}));
}

} // namespace
} // namespace zafo::ponte

namespace zafo::ponte {
namespace {

// Um fluxo de eventos cru: a conexão fica aberta até o teste fechá-la.
struct FluxoCru {
    int fd = -1;
    std::string lido;

    // Connects and sends the GET for the stream. The connection stays open and is read on demand
    // by esperar.
    FluxoCru(int porta, const std::string& caminho, const std::string& token) {
        fd = conectar(porta);
        mandar(fd, "GET " + caminho + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(porta) +
                       "\r\nAuthorization: Bearer " + token + "\r\n\r\n");
    }
    ~FluxoCru() { fechar(); }
    // Closing is how a page leaving is simulated; fd is reset so the destructor does not close it
    // twice.
    void fechar() {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    // Lê até `texto` aparecer depois de `desde` (ou o prazo do soquete passar).
    bool esperar(const std::string& texto, std::size_t desde = 0) {
        char buffer[1024];
        // Searches only from desde, so a match already read earlier does not count. Returns false
        // when the connection closes or the socket deadline passes.
        while (lido.find(texto, desde) == std::string::npos) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return false;
            }
            lido.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
};

// Só os avisos de vez têm "tocar"; o número do ouvinte vem depois dele.
const std::string VEZ_SIM = "event: vez\ndata: {\"tocar\":true,";
const std::string VEZ_NAO = "event: vez\ndata: {\"tocar\":false,";

// O número que o último aviso de vez deu ao fluxo.
std::string ouvinte_do_aviso(const std::string& lido) {
    // Uses rfind to take the latest notice, and reads up to the next '}', so ouvinte must be the
    // last field of the notice.
    const std::string chave = "\"ouvinte\":";
    auto inicio = lido.rfind(chave);
    if (inicio == std::string::npos) {
        return {};
    }
    inicio += chave.size();
    return lido.substr(inicio, lido.find('}', inicio) - inicio);
}

TEST_F(PonteTeste, AVezDeTocarEDeUmaPaginaEPassaQuandoElaSai) {
    FluxoCru primeira(ponte_->porta(), "/eventos/tocar", ponte_->token());
    // The first stream asking to play gets the turn at once; the second is told to wait.
    ASSERT_TRUE(primeira.esperar(VEZ_SIM)) << primeira.lido;
    FluxoCru segunda(ponte_->porta(), "/eventos/tocar", ponte_->token());
    ASSERT_TRUE(segunda.esperar(VEZ_NAO)) << segunda.lido;
    // Um fluxo sem pedido de vez não recebe aviso de vez nenhum.
    FluxoCru telas(ponte_->porta(), "/eventos", ponte_->token());
    // O evento só é emitido depois que os três fluxos entraram na lista.
    while (eventos_.quantos_ouvintes() < 3) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(eventos_.emitir("bandeja-pular", nullptr));
    ASSERT_TRUE(telas.esperar("bandeja-pular"));
    // A stream without a turn request receives other events, but never a turn notice.
    EXPECT_EQ(telas.lido.find("event: vez"), std::string::npos);

    // A primeira some sem dizer nada (a página fechou): a segunda toca.
    const std::size_t antes = segunda.lido.size();
    primeira.fechar();
    // A close without any message passes the turn to the waiting page.
    ASSERT_TRUE(segunda.esperar(VEZ_SIM, antes)) << segunda.lido;
}

TEST_F(PonteTeste, AReservaTocaSoSemOutraECedeAQuemPedeTocar) {
    FluxoCru reserva(ponte_->porta(), "/eventos/reserva", ponte_->token());
    // A reserve stream plays while no other page asks for the turn.
    ASSERT_TRUE(reserva.esperar(VEZ_SIM)) << reserva.lido;
    const std::size_t antes = reserva.lido.size();
    FluxoCru tocador(ponte_->porta(), "/eventos/tocar", ponte_->token());
    ASSERT_TRUE(tocador.esperar(VEZ_SIM)) << tocador.lido;
    // A stream asking to play takes the turn from the reserve; when it closes, the turn returns to
    // the reserve.
    ASSERT_TRUE(reserva.esperar(VEZ_NAO, antes)) << reserva.lido;
    const std::size_t depois = reserva.lido.size();
    tocador.fechar();
    ASSERT_TRUE(reserva.esperar(VEZ_SIM, depois)) << reserva.lido;
}

TEST_F(PonteTeste, QuemTocaCedeAVezAQuemEsperaEARecebeDeVoltaSeElaSair) {
    FluxoCru antiga(ponte_->porta(), "/eventos/tocar", ponte_->token());
    ASSERT_TRUE(antiga.esperar(VEZ_SIM)) << antiga.lido;
    const std::string numero_antiga = ouvinte_do_aviso(antiga.lido);
    FluxoCru nova(ponte_->porta(), "/eventos/tocar", ponte_->token());
    ASSERT_TRUE(nova.esperar(VEZ_NAO)) << nova.lido;
    const std::string numero_nova = ouvinte_do_aviso(nova.lido);
    ASSERT_FALSE(numero_antiga.empty());
    ASSERT_NE(numero_antiga, numero_nova);

    auto ceder = [&](const std::string& corpo, const httplib::Headers& cabecalhos,
                     const char* rota = "/vez/ceder") {
        return cliente().Post(rota, cabecalhos, corpo, "application/json");
    };
    struct Recusa {
        const char* nome;
        std::string corpo;
        httplib::Headers cabecalhos;
        int status;
    };
    // Each refusal is for a different reason: a missing token, no number, a number sent as text,
    // and a body that is not JSON.
    const Recusa recusas[] = {
        {"sem token", "{\"ouvinte\":" + numero_antiga + "}", {}, 401},
        {"sem número", "{}", autorizado(), 400},
        {"número em texto", "{\"ouvinte\":\"" + numero_antiga + "\"}", autorizado(), 400},
        {"corpo que não é JSON", "ceder", autorizado(), 400},
    };
    for (const auto& r : recusas) {
        auto resposta = ceder(r.corpo, r.cabecalhos);
        ASSERT_TRUE(resposta) << r.nome;
        EXPECT_EQ(resposta->status, r.status) << r.nome;
    }
    // Quem não tem a vez não cede nada.
    auto r = ceder("{\"ouvinte\":" + numero_nova + "}", autorizado());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, R"({"feito":false})");

    const std::size_t antes_antiga = antiga.lido.size();
    const std::size_t antes_nova = nova.lido.size();
    r = ceder("{\"ouvinte\":" + numero_antiga + "}", autorizado());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, R"({"feito":true})");
    ASSERT_TRUE(antiga.esperar(VEZ_NAO, antes_antiga)) << antiga.lido;
    ASSERT_TRUE(nova.esperar(VEZ_SIM, antes_nova)) << nova.lido;

    // A nova não assumiu: a antiga desfaz a cessão e a nova volta a esperar.
    const std::size_t antes_desfazer = nova.lido.size();
    const std::size_t antes_volta = antiga.lido.size();
    // Undoing the yield gives the turn back to the page that yielded; a second undo finds nothing
    // to undo.
    r = ceder("{\"ouvinte\":" + numero_antiga + "}", autorizado(), "/vez/desfazer");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, R"({"feito":true})");
    ASSERT_TRUE(nova.esperar(VEZ_NAO, antes_desfazer)) << nova.lido;
    ASSERT_TRUE(antiga.esperar(VEZ_SIM, antes_volta)) << antiga.lido;
    r = ceder("{\"ouvinte\":" + numero_antiga + "}", autorizado(), "/vez/desfazer");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, R"({"feito":false})") << "desfeita uma vez só";
    const std::size_t antes_de_novo = antiga.lido.size();
    // The page can yield again after an undo.
    r = ceder("{\"ouvinte\":" + numero_antiga + "}", autorizado());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, R"({"feito":true})");
    ASSERT_TRUE(antiga.esperar(VEZ_NAO, antes_de_novo)) << antiga.lido;

    // A nova caiu antes de a antiga fechar: a vez volta para a antiga.
    const std::size_t depois = antiga.lido.size();
    // When the page that received the turn closes, the turn returns to the page that yielded it.
    nova.fechar();
    ASSERT_TRUE(antiga.esperar(VEZ_SIM, depois)) << antiga.lido;
}

TEST_F(PonteTeste, CodigoDaPaginaValeOTokenUmaVez) {
    const std::string url = ponte_->url_pagina(PapelPagina::tocador);
    std::smatch m;
    // The page URL carries a 64-hex code after '#', never the token. Browsers do not send the part
    // after '#' in HTTP requests.
    ASSERT_TRUE(std::regex_match(
        url, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?papel=tocador#c=([0-9a-f]{64}))")))
        << url;
    EXPECT_EQ(url.find(ponte_->token()), std::string::npos);
    EXPECT_NE(ponte_->url_pagina(PapelPagina::telas).find("/?papel=telas#c="), std::string::npos);
    EXPECT_TRUE(std::regex_match(ponte_->url_pagina(PapelPagina::unica),
                                 std::regex(R"(http://127\.0\.0\.1:\d+/#c=[0-9a-f]{64})")));

    auto trocar = [&](const std::string& corpo) {
        return cliente().Post("/sessao", corpo, "application/json");
    };
    const std::string codigo = m[2];
    struct Caso {
        const char* nome;
        std::string corpo;
        int status;
    };
    // Order matters: the good code is used first, so the next case sees it already spent and gets
    // 403.
    const Caso casos[] = {
        {"desconhecido", Json{{"codigo", std::string(64, 'a')}}.dump(), 403},
        {"sem código", "{}", 400},
        {"código não é texto", R"({"codigo":7})", 400},
        {"bom", Json{{"codigo", codigo}}.dump(), 200},
        {"já usado", Json{{"codigo", codigo}}.dump(), 403},
    };
    for (const auto& caso : casos) {
        auto r = trocar(caso.corpo);
        ASSERT_TRUE(r) << caso.nome;
        EXPECT_EQ(r->status, caso.status) << caso.nome << ": " << r->body;
        if (caso.status == 200) {
            // A successful exchange returns the token; no refusal body may contain it.
            EXPECT_EQ(Json::parse(r->body).value("token", ""), ponte_->token());
        } else {
            EXPECT_EQ(r->body.find(ponte_->token()), std::string::npos) << caso.nome;
        }
    }

    // Outro código, para outra página, só com o token; e ele também vale uma vez.
    auto sem_token = cliente().Post("/sessao/codigo", "", "application/json");
    ASSERT_TRUE(sem_token);
    EXPECT_EQ(sem_token->status, 401);
    auto novo = cliente().Post("/sessao/codigo", autorizado(), "", "application/json");
    ASSERT_TRUE(novo);
    ASSERT_EQ(novo->status, 200);
    const std::string outro = Json::parse(novo->body).value("codigo", "");
    auto r = trocar(Json{{"codigo", outro}}.dump());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

TEST(CodigosDeUsoUnico, MorremNoPrimeiroUsoOuNoPrazo) {
    using namespace std::chrono_literals;
    CodigosDeUsoUnico codigos(30s);
    // A fixed time point on the code's own clock, so every check runs on chosen times, not the
    // current time.
    const auto t0 = CodigosDeUsoUnico::Relogio::time_point{} + 1h;
    struct Caso {
        const char* nome;
        std::chrono::milliseconds uso_depois; // de emitido a usado
        int usos;                             // quantas vezes já foi usado antes
        bool vale;
    };
    const Caso casos[] = {
        {"bom, logo", 0ms, 0, true},
        {"bom, no fim do prazo", 29'999ms, 0, true},
        {"vencido", 30'000ms, 0, false},
        {"reusado", 1ms, 1, false},
    };
    for (const auto& caso : casos) {
        auto codigo = codigos.emitir(t0);
        ASSERT_TRUE(codigo.ok()) << caso.nome;
        EXPECT_EQ(codigo.valor().size(), 64u);
        for (int i = 0; i < caso.usos; ++i) {
            ASSERT_TRUE(codigos.usar(codigo.valor(), t0)) << caso.nome;
        }
        EXPECT_EQ(codigos.usar(codigo.valor(), t0 + caso.uso_depois), caso.vale) << caso.nome;
    }
    EXPECT_FALSE(codigos.usar("", t0)) << "desconhecido";
    EXPECT_FALSE(codigos.usar(std::string(64, '0'), t0)) << "desconhecido";
    auto a = codigos.emitir(t0);
    auto b = codigos.emitir(t0);
    ASSERT_TRUE(a.ok() && b.ok());
    // Two codes issued at the same moment still differ.
    EXPECT_NE(a.valor(), b.valor());
}

TEST(VezDeTocar, UmaPaginaTocaEAVezPassaAdiante) {
    using P = Prioridade;
    enum Acao { pedir, deixar, ceder, desfazer };
    struct Passo {
        Acao acao;
        std::uint64_t ouvinte;
        P prioridade;
        // The notices one step must produce, each pairing a listener with whether it may play now.
        std::vector<AvisoDeVez> avisos;
        // The turn holder expected after the step; nullopt when no page holds it.
        std::optional<std::uint64_t> dono;
    };
    struct Caso {
        const char* nome;
        std::vector<Passo> passos;
    };
    const Caso casos[] = {
        {"a segunda espera e toca quando a primeira sai",
         {{pedir, 1, P::tocar, {{1, true}}, 1},
          {pedir, 2, P::tocar, {{2, false}}, 1},
          {deixar, 1, P::tocar, {{2, true}}, 2},
          {deixar, 2, P::tocar, {}, std::nullopt}}},
        {"quem espera e sai não recebe a vez",
         {{pedir, 1, P::tocar, {{1, true}}, 1},
          {pedir, 2, P::tocar, {{2, false}}, 1},
          {pedir, 3, P::tocar, {{3, false}}, 1},
          {deixar, 2, P::tocar, {}, 1},
          {deixar, 1, P::tocar, {{3, true}}, 3}}},
        {"a reserva toca sem outra e cede ao tocador",
         {{pedir, 1, P::reserva, {{1, true}}, 1},
          {pedir, 2, P::tocar, {{1, false}, {2, true}}, 2},
          {deixar, 2, P::tocar, {{1, true}}, 1}}},
        {"o tocador passa na frente das reservas na espera",
         {{pedir, 1, P::tocar, {{1, true}}, 1},
          {pedir, 2, P::reserva, {{2, false}}, 1},
          {pedir, 3, P::tocar, {{3, false}}, 1},
          {deixar, 1, P::tocar, {{3, true}}, 3},
          {deixar, 3, P::tocar, {{2, true}}, 2}}},
        {"quem toca cede à que espera e a recebe de volta se ela sair",
         {{pedir, 1, P::tocar, {{1, true}}, 1},
          {pedir, 2, P::tocar, {{2, false}}, 1},
          {ceder, 1, P::tocar, {{1, false}, {2, true}}, 2},
          {deixar, 2, P::tocar, {{1, true}}, 1}}},
        {"ceder passa por cima das reservas e não vale para quem não tem a vez",
         {{pedir, 1, P::tocar, {{1, true}}, 1},
          {pedir, 2, P::reserva, {{2, false}}, 1},
          {ceder, 1, P::tocar, {}, 1},
          {pedir, 3, P::tocar, {{3, false}}, 1},
          {ceder, 3, P::tocar, {}, 1},
          {ceder, 1, P::tocar, {{1, false}, {3, true}}, 3},
          {deixar, 1, P::tocar, {}, 3},
          {deixar, 3, P::tocar, {{2, true}}, 2}}},
        {"quem cedeu desfaz a cessão enquanto a nova tem a vez; só uma vez",
         {{pedir, 1, P::tocar, {{1, true}}, 1},
          {pedir, 2, P::tocar, {{2, false}}, 1},
          {desfazer, 1, P::tocar, {}, 1},
          {ceder, 1, P::tocar, {{1, false}, {2, true}}, 2},
          {desfazer, 2, P::tocar, {}, 2},
          {desfazer, 1, P::tocar, {{2, false}, {1, true}}, 1},
          {desfazer, 1, P::tocar, {}, 1},
          {deixar, 1, P::tocar, {{2, true}}, 2}}},
        {"quem recebeu a vez não a cede de volta a quem a cedeu, só a outra",
         {{pedir, 1, P::tocar, {{1, true}}, 1},
          {pedir, 2, P::tocar, {{2, false}}, 1},
          {ceder, 1, P::tocar, {{1, false}, {2, true}}, 2},
          {ceder, 2, P::tocar, {}, 2},
          {pedir, 3, P::tocar, {{3, false}}, 2},
          {ceder, 2, P::tocar, {{2, false}, {3, true}}, 3},
          {deixar, 3, P::tocar, {{2, true}}, 2}}},
        {"sem cessão a desfazer depois que uma das duas saiu",
         {{pedir, 1, P::tocar, {{1, true}}, 1},
          {pedir, 2, P::tocar, {{2, false}}, 1},
          {pedir, 3, P::tocar, {{3, false}}, 1},
          {ceder, 1, P::tocar, {{1, false}, {2, true}}, 2},
          {deixar, 2, P::tocar, {{1, true}}, 1},
          {desfazer, 1, P::tocar, {}, 1},
          {ceder, 1, P::tocar, {{1, false}, {3, true}}, 3},
          {deixar, 1, P::tocar, {}, 3},
          {desfazer, 1, P::tocar, {}, 3}}},
        {"uma reserva não tira a vez de outra",
         {{pedir, 1, P::reserva, {{1, true}}, 1}, {pedir, 2, P::reserva, {{2, false}}, 1}}},
    };
    for (const auto& caso : casos) {
        VezDeTocar vez;
        int i = 0;
        for (const auto& passo : caso.passos) {
            // Each step calls the matching method, then compares both the notices it returned and
            // the current holder.
            auto avisos = passo.acao == pedir    ? vez.pedir(passo.ouvinte, passo.prioridade)
                          : passo.acao == deixar ? vez.deixar(passo.ouvinte)
                          : passo.acao == ceder  ? vez.ceder(passo.ouvinte)
                                                 : vez.desfazer_cessao(passo.ouvinte);
            EXPECT_EQ(avisos, passo.avisos) << caso.nome << ", passo " << i;
            EXPECT_EQ(vez.dono(), passo.dono) << caso.nome << ", passo " << i;
            ++i;
        }
    }
}

} // namespace
} // namespace zafo::ponte

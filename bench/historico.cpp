// Fila de reproduções: guardar 10 000 e 100 000 reproduções, e subir filas de
// 10 000 a 100 000 ao backend local, contra só os pedidos (os mesmos lotes
// mandados direto, sem a fila) na mesma execução. Na subida, o tempo local
// (ms_local; cpu_ms_local é o processador que ele gastou) sai separado do
// tempo dos pedidos (ms_pedidos); os bytes lidos e escritos são os do
// processo (arquivos e rede).
#include "../tests/core/apoio.hpp"
#include "../tests/core/apoio_backend.hpp"
#include "app/inicio.hpp"
#include "ativacao/ativacao.hpp"
#include "base/versao.hpp"
#include "historico/envio.hpp"
#include "historico/fila.hpp"
#include "plataforma/linux/protecao_chave_linux.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <utility>

namespace {

using namespace zafo;
using historico::Registro;

plataforma::ProtecaoMaquinaUsuario protecao() {
    return plataforma::ProtecaoMaquinaUsuario(
        [] { return Resultado<std::string, int>(std::string("bench")); }, 1);
}

std::unique_ptr<EstadoApp> novo_estado(const teste::PastaTemporaria& dados) {
    auto p = protecao();
    return std::move(preparar_estado(dados.caminho(), p, VERSAO_APP).valor());
}

historico::Reproducao reproducao(int i) {
    return {"3f1c2a9e-0000-4000-8000-" + std::to_string(100000000000 + i % 300),
            std::nullopt,
            "musica",
            "2026-12-01T10:00:00.000Z",
            183000,
            i % 9 == 0};
}

std::uintmax_t tamanho(const std::filesystem::path& p) {
    std::error_code e;
    auto t = std::filesystem::file_size(p, e);
    return e ? 0 : t;
}

// Uma fila como a que o programa grava: ids UUID, rádio, duração.
std::string texto_da_fila(int n, int rodada) {
    std::string s;
    char id[40];
    for (int i = 0; i < n; ++i) {
        std::snprintf(id, sizeof id, "%08x-%04x-4000-8000-%012x", rodada, 0, i);
        Registro r{id,
                   "3f1c2a9e-0000-4000-8000-" + std::to_string(100000000000 + i % 300),
                   std::string("9b2e4f10-0000-4000-8000-000000000001"),
                   "musica",
                   "2026-12-01T10:00:00.000Z",
                   183000,
                   i % 9 == 0};
        s += historico::para_linha(r).valor() + "\n";
    }
    return s;
}

// Guardar: o caminho inteiro do comando (ativação lida do cofre, sorteio do sistema).
void BM_Guardar(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    teste::PastaTemporaria dados;
    auto estado = novo_estado(dados);
    ativacao::Ativacao a{"d", "9b2e4f10-0000-4000-8000-000000000001", "R", "r", "tok", 1};
    if (!ativacao::gravar_ativacao(estado->cofre(), a)) {
        state.SkipWithError("não gravou a ativação");
        return;
    }
    auto acaso = historico::acaso_do_sistema();
    if (state.range(1) == 0) {
        acaso.sorteio_aparar = [] { return std::uint8_t{1}; }; // sem a conferência do limite
    }
    std::uintmax_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(estado->caminho_fila);
        state.ResumeTiming();
        for (int i = 0; i < n; ++i) {
            if (!historico::registrar_reproducao(*estado, reproducao(i), acaso)) {
                state.SkipWithError("registrar_reproducao falhou");
                return;
            }
        }
        bytes = tamanho(estado->caminho_fila);
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["bytes_escritos"] = static_cast<double>(bytes);
}

struct Backend {
    teste::BackendLocal servidor;
    api::ConfigBackend config;
};

// Um backend por processo de benchmark, com uma conta por rodada de medida.
Backend& backend() {
    static Backend b{teste::BackendLocal(), {}};
    b.config = {b.servidor.url(), BACKEND_CHAVE_PUBLICA};
    return b;
}

std::unique_ptr<EstadoApp> ativado(const teste::PastaTemporaria& dados, int rodada) {
    auto estado = novo_estado(dados);
    std::string email = "bench" + std::to_string(rodada) + "@exemplo.com";
    backend().servidor.criar_conta(email, "senha-boa", {"Bench"});
    if (!ativacao::ativar(*estado, backend().config, email, "senha-boa", std::nullopt)) {
        return nullptr;
    }
    return estado;
}

// Bytes lidos e escritos pelo processo até agora (arquivos e rede), de /proc/self/io.
std::pair<double, double> io_do_processo() {
    std::ifstream io("/proc/self/io");
    std::string nome;
    double valor = 0, lidos = 0, escritos = 0;
    while (io >> nome >> valor) {
        if (nome == "rchar:") {
            lidos = valor;
        } else if (nome == "wchar:") {
            escritos = valor;
        }
    }
    return {lidos, escritos};
}

// Tempo de processador desta thread: não conta a espera por outros processos.
double cpu_da_thread_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Subir a fila inteira num ciclo. O tempo dos pedidos (ida, backend e volta)
// é medido à parte; o resto é o trabalho local (ler, montar, regravar).
void BM_Subir(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    static int rodada = 0;
    using relogio = std::chrono::steady_clock;
    relogio::duration total{}, nos_pedidos{};
    double cpu_total = 0, cpu_nos_pedidos = 0;
    double io_lidos = 0, io_escritos = 0;
    int pedidos = 0;
    for (auto _ : state) {
        state.PauseTiming();
        teste::PastaTemporaria dados;
        auto estado = ativado(dados, ++rodada);
        if (!estado) {
            state.SkipWithError("ativação falhou");
            return;
        }
        teste::gravar_texto(estado->caminho_fila, texto_da_fila(n, rodada));
        historico::GanchosEnvio ganchos;
        relogio::time_point inicio_pedido;
        double cpu_inicio_pedido = 0;
        ganchos.antes_do_pedido = [&] {
            ++pedidos;
            inicio_pedido = relogio::now();
            cpu_inicio_pedido = cpu_da_thread_ms();
        };
        ganchos.depois_do_pedido = [&] {
            nos_pedidos += relogio::now() - inicio_pedido;
            cpu_nos_pedidos += cpu_da_thread_ms() - cpu_inicio_pedido;
        };
        auto io_antes = io_do_processo();
        state.ResumeTiming();
        auto inicio = relogio::now();
        const double cpu_inicio = cpu_da_thread_ms();
        historico::enviar_fila(*estado, backend().config, ganchos);
        total += relogio::now() - inicio;
        cpu_total += cpu_da_thread_ms() - cpu_inicio;
        state.PauseTiming();
        auto io_depois = io_do_processo();
        io_lidos += io_depois.first - io_antes.first;
        io_escritos += io_depois.second - io_antes.second;
        if (tamanho(estado->caminho_fila) != 0) {
            state.SkipWithError("a fila não esvaziou");
        }
        estado.reset();
        state.ResumeTiming();
    }
    const double iteracoes = static_cast<double>(state.iterations());
    auto ms = [&](relogio::duration d) {
        return std::chrono::duration<double, std::milli>(d).count() / iteracoes;
    };
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["lotes"] = pedidos / iteracoes;
    state.counters["ms_local"] = ms(total - nos_pedidos);
    state.counters["ms_pedidos"] = ms(nos_pedidos);
    state.counters["cpu_ms_local"] = (cpu_total - cpu_nos_pedidos) / iteracoes;
    state.counters["bytes_lidos"] = io_lidos / iteracoes;
    state.counters["bytes_escritos"] = io_escritos / iteracoes;
}

// Só os pedidos: os mesmos lotes de 500, mandados direto ao backend.
void BM_SoPedidos(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    static int rodada = 1000;
    for (auto _ : state) {
        state.PauseTiming();
        teste::PastaTemporaria dados;
        auto estado = ativado(dados, ++rodada);
        if (!estado) {
            state.SkipWithError("ativação falhou");
            return;
        }
        std::string token = ativacao::ler_ativacao(estado->cofre())->token;
        auto todos = historico::ler_fila_para_regravar([&] {
                         teste::gravar_texto(estado->caminho_fila, texto_da_fila(n, rodada));
                         return estado->caminho_fila;
                     }())
                         .valor();
        state.ResumeTiming();
        for (std::size_t i = 0; i < todos.size(); i += historico::TAMANHO_LOTE) {
            Json logs = Json::array();
            for (std::size_t k = i; k < std::min(todos.size(), i + historico::TAMANHO_LOTE); ++k) {
                logs.push_back(historico::para_json(todos[k]));
            }
            Json corpo;
            corpo["logs"] = std::move(logs);
            auto r = api::chamar_funcao(*estado->cliente, backend().config, "app-logs", token,
                                        corpo, api::qualquer_objeto);
            if (!r) {
                state.SkipWithError("pedido falhou");
                return;
            }
        }
        state.PauseTiming();
        estado.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// Segundo argumento: 1 = sorteio do sistema (confere o limite uma vez em 256), 0 = nunca confere.
// Tempo de relógio: a espera pelo disco de cada reprodução não aparece no de CPU.
BENCHMARK(BM_Guardar)
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_SoPedidos)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_Subir)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();

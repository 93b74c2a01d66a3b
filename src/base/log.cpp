/*
 * Builds the program's logging on spdlog. Each named target gets one registered logger, and every
 * logger writes to a single shared distributing sink. iniciar attaches standard output and a
 * rotating file to that sink, so loggers created earlier also see sinks added later. Every sink
 * gets its own formatter from novo_formatador, which prints the level in uppercase.
 */
#include "base/log.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <spdlog/details/registry.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace zafo::log {
namespace {

// Nível em maiúsculas ("INFO", "WARN", "ERROR").
class NivelMaiusculo final : public spdlog::custom_flag_formatter {
public:
    // spdlog names the warning level "warning". It is cut to "warn" before uppercasing, so lines
    // show WARN next to INFO and ERROR.
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& destino) override {
        auto nome = spdlog::level::to_string_view(msg.level);
        std::string texto(nome.data(), nome.size());
        if (texto == "warning") {
            texto = "warn";
        }
        std::transform(texto.begin(), texto.end(), texto.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        destino.append(texto.data(), texto.data() + texto.size());
    }
    // spdlog clones custom flags when it copies a formatter. The flag holds no state, so a new
    // instance is enough.
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<NivelMaiusculo>();
    }
};

// Os destinos comuns a todos os alvos; criados uma vez, na primeira linha.
std::shared_ptr<spdlog::sinks::dist_sink_mt> distribuidor() {
    // A function-local static is initialized once even when first calls race, so every logger gets
    // this same sink.
    static auto dist = [] {
        auto d = std::make_shared<spdlog::sinks::dist_sink_mt>();
        d->set_formatter(novo_formatador());
        return d;
    }();
    return dist;
}

} // namespace

std::unique_ptr<spdlog::formatter> novo_formatador() {
    // Fim de linha "\n" em todo sistema (no Windows o padrão seria "\r\n").
    auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, "\n");
    f->add_flag<NivelMaiusculo>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%e%z [%n] [%*] %v");
    return f;
}

// The mutex makes lookup and registration one step. Without it, two threads asking for the same
// new name could both create a logger, and register_logger throws for a name already registered.
std::shared_ptr<spdlog::logger> alvo(std::string_view nome) {
    static std::mutex trava;
    std::lock_guard guarda(trava);
    std::string chave(nome);
    if (auto existente = spdlog::get(chave)) {
        return existente;
    }
    auto logger = std::make_shared<spdlog::logger>(chave, distribuidor());
    logger->set_level(spdlog::level::info);
    // Flushing at info, the logger's own level, writes each accepted line out at once.
    logger->flush_on(spdlog::level::info);
    spdlog::register_logger(logger);
    return logger;
}

Resultado<void, std::string> iniciar(const std::filesystem::path& pasta_logs,
                                     std::string_view nome_arquivo, AoAbrirArquivo ao_abrir) {
    // Standard output is attached before the file is tried, so it stays attached when opening the
    // file fails.
    auto dist = distribuidor();
    auto saida = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    saida->set_formatter(novo_formatador());
    dist->add_sink(saida);
    auto arquivo = novo_destino_arquivo(pasta_logs, nome_arquivo, std::move(ao_abrir));
    if (!arquivo) {
        return falha(arquivo.erro());
    }
    dist->add_sink(arquivo.valor());
    return {};
}

Resultado<std::shared_ptr<spdlog::sinks::sink>, std::string>
novo_destino_arquivo(const std::filesystem::path& pasta_logs, std::string_view nome_arquivo,
                     AoAbrirArquivo ao_abrir) {
    // O spdlog avisa falhas de criação por exceção; aqui vira valor.
    try {
        namespace fs = std::filesystem;
        // The filesystem calls throw filesystem_error on failure, which the std::exception handler
        // below turns into the returned text.
        fs::create_directories(pasta_logs);
        // O registro é só do usuário: a pasta e cada arquivo, também os da rotação.
        fs::permissions(pasta_logs, fs::perms::owner_all, fs::perm_options::replace);
        spdlog::file_event_handlers eventos;
        // Runs for each file spdlog opens, including after rotation, so every file gets owner read
        // and write only. A failure to set these permissions is ignored through the error_code.
        eventos.after_open = [ao_abrir = std::move(ao_abrir)](const spdlog::filename_t& nome,
                                                              std::FILE* arquivo) {
            std::error_code erro;
            fs::permissions(nome, fs::perms::owner_read | fs::perms::owner_write,
                            fs::perm_options::replace, erro);
            if (ao_abrir) {
                ao_abrir(arquivo);
            }
        };
        // The false argument skips rotation at startup, so an existing file is appended to.
        auto arquivo = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            (pasta_logs / std::string(nome_arquivo)).string(), LIMITE_ARQUIVO_BYTES,
            ARQUIVOS_GIRADOS, false, eventos);
        arquivo->set_formatter(novo_formatador());
        return std::shared_ptr<spdlog::sinks::sink>(arquivo);
    } catch (const std::exception& e) {
        return falha(std::string(e.what()));
    }
}

// The added sink gets the same line format as the built-in ones.
void acrescentar_destino(std::shared_ptr<spdlog::sinks::sink> destino) {
    destino->set_formatter(novo_formatador());
    distribuidor()->add_sink(std::move(destino));
}

void retirar_destino(const std::shared_ptr<spdlog::sinks::sink>& destino) {
    distribuidor()->remove_sink(destino);
}

} // namespace zafo::log

#pragma once

// Apoio dos testes do núcleo: pastas temporárias, linhas de registro, processos.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <string>
#include <thread>
#include <vector>

namespace zafo::teste {

// Pasta nova, apagada ao fim do teste.
class PastaTemporaria {
public:
    PastaTemporaria();
    ~PastaTemporaria();
    PastaTemporaria(const PastaTemporaria&) = delete;
    PastaTemporaria& operator=(const PastaTemporaria&) = delete;
    const std::filesystem::path& caminho() const { return caminho_; }
    std::filesystem::path operator/(const std::string& nome) const { return caminho_ / nome; }

private:
    std::filesystem::path caminho_;
};

// Guarda as linhas de registro escritas enquanto existe.
class CapturaLog {
public:
    CapturaLog();
    ~CapturaLog();
    std::vector<std::string> linhas() const;
    // Quantas linhas contêm o trecho.
    std::size_t contar(const std::string& trecho) const;

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> destino_;
};

// As variáveis do executável de verdade sem janela numa pasta de dados e de
// configuração próprias, sem backend que responda.
std::vector<std::pair<std::string, std::string>>
variaveis_sem_janela(const std::filesystem::path& dados, const std::filesystem::path& config);

std::string ler_texto(const std::filesystem::path& caminho);
void gravar_texto(const std::filesystem::path& caminho, const std::string& texto);

// Um processo filho. A saída padrão é lida o tempo todo numa thread (o filho
// nunca trava num pipe cheio); a de erro vai para um arquivo temporário.
class Processo {
public:
    Processo(const std::vector<std::string>& argumentos,
             const std::vector<std::pair<std::string, std::string>>& ambiente);
    ~Processo();
    Processo(const Processo&) = delete;
    Processo& operator=(const Processo&) = delete;
    // Espera uma linha (a partir da última achada) que contenha `trecho`;
    // false se a saída acabou ou o prazo passou.
    bool esperar_linha(const std::string& trecho, std::string* linha = nullptr,
                       std::chrono::milliseconds prazo = std::chrono::seconds(30));
    // Espera o fim e devolve o código de saída (ou 128 + sinal).
    int esperar();
    void terminar();
    std::string erro_padrao() const;
    std::string saida_lida() const;
    int pid() const { return pid_; }

private:
    int pid_ = -1;
    int saida_fd_ = -1;
    std::string arquivo_erro_;
    mutable std::mutex trava_;
    std::condition_variable aviso_;
    std::string saida_;
    std::size_t consumido_ = 0;
    bool fim_saida_ = false;
    std::thread leitor_;
    bool terminou_ = false;
    int codigo_ = -1;
};

} // namespace zafo::teste

#pragma once

// Apoio dos testes do núcleo: pastas temporárias, linhas de registro, processos.
#include <filesystem>
#include <memory>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <string>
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

std::string ler_texto(const std::filesystem::path& caminho);
void gravar_texto(const std::filesystem::path& caminho, const std::string& texto);

// Um processo filho com a saída padrão e de erro lidas por pipe.
class Processo {
public:
    Processo(const std::vector<std::string>& argumentos,
             const std::vector<std::pair<std::string, std::string>>& ambiente);
    ~Processo();
    // Lê a saída padrão até uma linha que contenha `trecho`; false se acabou antes.
    bool esperar_linha(const std::string& trecho, std::string* linha = nullptr);
    // Espera o fim e devolve o código de saída (ou 128 + sinal).
    int esperar();
    void terminar();
    std::string erro_padrao();
    std::string saida_lida() const { return saida_; }
    int pid() const { return pid_; }

private:
    int pid_ = -1;
    int saida_fd_ = -1;
    int erro_fd_ = -1;
    std::string saida_;
    std::string pendente_;
    bool terminou_ = false;
    int codigo_ = -1;
};

} // namespace zafo::teste

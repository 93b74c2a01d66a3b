#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace zafo::backend {

// Freio de entradas erradas por e-mail: passado o limite na janela, toda tentativa leva 429.
class LimiteTentativas {
public:
    LimiteTentativas(int limite, std::int64_t janela_s) : limite_(limite), janela_s_(janela_s) {}

    bool bloqueado(const std::string& email, std::int64_t agora_s);
    void errou(const std::string& email, std::int64_t agora_s);
    void acertou(const std::string& email);
    void configurar(int limite, std::int64_t janela_s);

private:
    void esquecer_antigas(std::deque<std::int64_t>& erros, std::int64_t agora_s) const;

    std::mutex trava_;
    int limite_;
    std::int64_t janela_s_;
    std::map<std::string, std::deque<std::int64_t>> erros_;
};

} // namespace zafo::backend

#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace zafo::backend {

// Relógio do servidor; os testes o adiantam em vez de esperar o tempo passar.
class Relogio {
public:
    std::int64_t agora_ms() const {
        auto real = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
        return real + deslocamento_ms_.load();
    }
    std::int64_t agora_s() const { return agora_ms() / 1000; }
    void adiantar_ms(std::int64_t ms) { deslocamento_ms_ += ms; }

private:
    std::atomic<std::int64_t> deslocamento_ms_{0};
};

} // namespace zafo::backend

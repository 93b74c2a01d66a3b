#pragma once

// Miúdos dos alvos de fuzzing: a entrada como texto e a conferência que
// derruba o processo (o libFuzzer guarda a entrada que a quebrou).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

namespace zafo::fuzz {

inline std::string_view texto(const std::uint8_t* dados, std::size_t n) {
    return {reinterpret_cast<const char*>(dados), n};
}

inline void exigir(bool condicao, const char* o_que) {
    if (!condicao) {
        std::fprintf(stderr, "invariante quebrada: %s\n", o_que);
        std::abort();
    }
}

// Uma pasta só deste processo, em memória quando dá: gravações com fsync no
// disco derrubariam o número de execuções por segundo.
inline std::filesystem::path pasta_temporaria(std::string_view nome) {
    std::filesystem::path base = "/dev/shm";
    std::error_code erro;
    if (!std::filesystem::is_directory(base, erro)) {
        base = std::filesystem::temp_directory_path();
    }
    auto pasta = base / ("zafo-fuzz-" + std::string(nome) + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(pasta);
    return pasta;
}

} // namespace zafo::fuzz

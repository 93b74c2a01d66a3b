#pragma once

// Conferência de assinaturas minisign com o OpenSSL (Ed25519 e BLAKE2b-512).
// Chave pública: "Ed" + id da chave (8) + chave Ed25519 (32), em base64.
// Assinatura: comentário não confiável, base64 de algoritmo (2) + id (8) +
// assinatura (64), "trusted comment: ...", e a assinatura global (64) sobre
// a assinatura e o texto do comentário confiável. "ED" assina o BLAKE2b-512
// do pacote; "Ed" (o formato antigo), o pacote inteiro.
#include "base/resultado.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zafo::atualizacao {

struct ChavePublica {
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, 32> chave{};
};

struct Assinatura {
    bool pre_hash = false; // "ED": assina o BLAKE2b-512 do pacote
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, 64> assinatura{};
    std::string comentario_confiavel; // o texto depois de "trusted comment: "
    std::array<std::uint8_t, 64> global{};
};

// A chave de um arquivo .pub inteiro (linha de comentário e linha da chave),
// ou desse arquivo em base64 (a forma das configurações).
Resultado<ChavePublica, std::string> ler_chave_publica(std::string_view texto);

// O texto de um arquivo .minisig, ou esse texto em base64.
Resultado<Assinatura, std::string> ler_assinatura(std::string_view texto);

// Confere a assinatura de `pacote` com a chave; o erro diz o que não bateu.
Resultado<void, std::string> conferir(const ChavePublica& chave, const Assinatura& assinatura,
                                      std::string_view pacote);

// Base64 padrão (com "=").
std::string codificar_base64(std::string_view bytes);

// Base64 padrão (com "="), sem espaços; nada para texto que não é base64.
Resultado<std::string, std::string> decodificar_base64(std::string_view texto);

} // namespace zafo::atualizacao

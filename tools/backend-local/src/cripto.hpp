/*
 * Declares the hashing, encoding and identifier helpers used by accounts and devices. The
 * functions returning Resultado report malformed input that way, while bytes_aleatorios and the
 * helpers built on it throw std::runtime_error if OpenSSL's generator fails.
 */
#pragma once

#include "resultado.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zafo::backend::cripto {

std::vector<unsigned char> bytes_aleatorios(std::size_t quantidade);
std::string hex(const unsigned char* dados, std::size_t tamanho);
std::string sha256_hex(std::string_view dados);
Resultado<std::string> sha256_arquivo(const std::string& caminho);
std::vector<unsigned char> hmac_sha256(std::string_view chave, std::string_view dados);
std::string base64url(std::string_view dados);
Resultado<std::string> de_base64url(std::string_view texto);
// Differing lengths return false at once; equal lengths are compared without stopping at the first
// difference.
bool iguais_tempo_constante(std::string_view a, std::string_view b);
std::string uuid_v4();
// A shape test only; it accepts either case and ignores the version bits.
bool parece_uuid(std::string_view texto);
std::string token_aleatorio(std::string_view prefixo, std::size_t bytes);

// Senha guardada como "pbkdf2-sha256$iteracoes$sal_hex$hash_hex".
std::string hash_senha(std::string_view senha);
bool confere_senha(std::string_view senha, std::string_view guardado);

} // namespace zafo::backend::cripto

/*
 * Derives the computer's display name and a stable machine id for the backend. nome_pc_de rejects
 * invalid UTF-8, trims the name and caps it at LIMITE_NOME characters, falling back to
 * NOME_PC_PADRAO. id_maquina_com cleans the GUID read from the system, uses the computer name when
 * the GUID is unreadable or blank, and hashes the result with a fixed prefix through
 * id_maquina_de.
 */
#include "api/maquina.hpp"

#include "base/hash.hpp"
#include "base/log.hpp"
#include "base/texto.hpp"
#include "plataforma/identidade_sistema.hpp"

namespace zafo::api {
namespace {

constexpr std::size_t LIMITE_NOME = 100;

} // namespace

std::string nome_pc_de(const std::optional<std::string>& lido) {
    if (!lido || !texto::utf8_valido(*lido)) {
        return NOME_PC_PADRAO;
    }
    std::string nome = texto::primeiros_caracteres(texto::aparar(*lido), LIMITE_NOME);
    // A name made only of spaces trims to empty and also gets the default.
    return nome.empty() ? NOME_PC_PADRAO : nome;
}

std::string nome_pc() {
    return nome_pc_de(plataforma::ler_nome_computador());
}

std::string id_maquina_de(const std::string& base) {
    return sha256_hex("zafo-player:" + base);
}

std::string id_maquina() {
    return id_maquina_com(plataforma::ler_guid_maquina());
}

std::string id_maquina_com(const Resultado<std::string, int>& guid) {
    std::string base;
    if (!guid) {
        log::alvo(log::ALVO_MAQUINA)->warn("não consegui ler o MachineGuid (erro {})", guid.erro());
    } else {
        std::string lido = guid.valor();
        // Trailing NUL bytes are removed, so they are never hashed.
        while (!lido.empty() && lido.back() == '\0') {
            lido.pop_back();
        }
        // Bytes inválidos viram U+FFFD, como na leitura do valor do sistema.
        if (!texto::utf8_valido(lido)) {
            std::string limpo;
            for (unsigned char c : lido) {
                // Each byte of 0x80 or above is replaced separately. Once any byte is invalid, a
                // valid two-byte character also becomes two U+FFFD.
                limpo +=
                    c < 0x80 ? std::string(1, static_cast<char>(c)) : std::string("\xEF\xBF\xBD");
            }
            lido = limpo;
        }
        base = texto::aparar(lido);
    }
    // Reached when reading the GUID failed or the GUID was blank after cleaning.
    if (base.empty()) {
        base = "sem-guid:" + nome_pc();
    }
    return id_maquina_de(base);
}

} // namespace zafo::api

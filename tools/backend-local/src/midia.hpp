/*
 * Declares the signer of time-limited media download paths and the three outcomes of checking one.
 */
#pragma once

#include <cstdint>
#include <string>

namespace zafo::backend {

// adulterado covers two cases: a wrong signature, and an expiry that is not a whole int64.
enum class SituacaoEndereco { valido, expirado, adulterado };

// Endereços de download assinados (HMAC-SHA256) que valem até um instante.
class AssinadorMidia {
public:
    explicit AssinadorMidia(std::string segredo) : segredo_(std::move(segredo)) {}

    std::string caminho_assinado(const std::string& radio_id, const std::string& faixa_id,
                                 std::int64_t expira_s) const;
    SituacaoEndereco verificar(const std::string& radio_id, const std::string& faixa_id,
                               const std::string& expira, const std::string& assinatura,
                               std::int64_t agora_s) const;

    // Signed paths start with this prefix, followed by radio/track.opus and the expira and
    // assinatura query parameters.
    static constexpr const char* prefixo = "/storage/v1/object/sign/faixas/";

private:
    std::string assinatura(const std::string& radio_id, const std::string& faixa_id,
                           const std::string& expira) const;

    std::string segredo_;
};

} // namespace zafo::backend

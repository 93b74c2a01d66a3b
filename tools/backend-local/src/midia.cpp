/*
 * Builds and checks signed media download paths. The signature is an HMAC-SHA256 with the held
 * secret over radio, track and expiry, written as hex into the query string. Verification
 * recomputes it from the received parts and compares it with the received value.
 */
#include "midia.hpp"

#include "cripto.hpp"

#include <charconv>

namespace zafo::backend {

std::string AssinadorMidia::assinatura(const std::string& radio_id, const std::string& faixa_id,
                                       const std::string& expira) const {
    // The signed text is "radio/faixa\nexpira" with expira as the exact decimal text, so "0100"
    // and "100" sign differently.
    auto mac = cripto::hmac_sha256(segredo_, radio_id + "/" + faixa_id + "\n" + expira);
    return cripto::hex(mac.data(), mac.size());
}

std::string AssinadorMidia::caminho_assinado(const std::string& radio_id,
                                             const std::string& faixa_id,
                                             std::int64_t expira_s) const {
    std::string expira = std::to_string(expira_s);
    return std::string(prefixo) + radio_id + "/" + faixa_id + ".opus?expira=" + expira +
           "&assinatura=" + assinatura(radio_id, faixa_id, expira);
}

SituacaoEndereco AssinadorMidia::verificar(const std::string& radio_id, const std::string& faixa_id,
                                           const std::string& expira,
                                           const std::string& assinatura_recebida,
                                           std::int64_t agora_s) const {
    // The signature is checked first, in constant time, over the expiry text as received. Only
    // then is expira parsed, and overflow or trailing characters count as tampering.
    if (!cripto::iguais_tempo_constante(assinatura(radio_id, faixa_id, expira),
                                        assinatura_recebida)) {
        return SituacaoEndereco::adulterado;
    }
    std::int64_t limite = 0;
    auto [fim, ec] = std::from_chars(expira.data(), expira.data() + expira.size(), limite);
    if (ec != std::errc{} || fim != expira.data() + expira.size()) {
        return SituacaoEndereco::adulterado;
    }
    // The limit is exclusive: with expira 1000, the path is valid at 999 and expired at 1000.
    return agora_s < limite ? SituacaoEndereco::valido : SituacaoEndereco::expirado;
}

} // namespace zafo::backend

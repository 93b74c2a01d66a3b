/*
 * Declares the operator actions, each taking the Backend and returning either a JSON summary or an
 * Erro.
 */
#pragma once

#include "backend.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zafo::backend {

// O que o operador faz, tanto pela linha de comando quanto pela interface de testes.
Resultado<nlohmann::json> op_criar_conta(Backend& b, const std::string& email,
                                         const std::string& senha,
                                         const std::vector<std::string>& radios);
// The account must already exist, and the reply lists only the radios created by this call.
Resultado<nlohmann::json> op_adicionar_radios(Backend& b, const std::string& email,
                                              const std::vector<std::string>& radios);
// The radio must exist; the folder holds manifesto.json and one .opus file per track.
Resultado<nlohmann::json> op_publicar(Backend& b, const std::string& radio_id,
                                      const std::filesystem::path& pasta);
// Fails when no active device has the id, so revoking the same device twice fails the second time.
Resultado<nlohmann::json> op_revogar_dispositivo(Backend& b, const std::string& dispositivo_id);
// Succeeds even when the account has no active devices, reporting zero revoked.
Resultado<nlohmann::json> op_revogar_email(Backend& b, const std::string& email);
Resultado<nlohmann::json> op_publicar_atualizacao(Backend& b, const PedidoAtualizacao& pedido);
Resultado<nlohmann::json> op_listar_dispositivos(Backend& b);
Resultado<nlohmann::json> op_listar_radios(Backend& b);
Resultado<nlohmann::json> op_listar_reproducoes(Backend& b);
Resultado<nlohmann::json> op_listar_heartbeats(Backend& b);

} // namespace zafo::backend

#pragma once

#include "atualizacao/atualizador.hpp"
#include "base/versao.hpp"
#include "ponte/catalogo.hpp"

#include <filesystem>
#include <string>

namespace zafo {

// O endereço do manifesto e a chave pública da compilação. No player de
// teste (`de_teste`), ZAFO_UPDATE_URL troca a base, ZAFO_UPDATE_PUBKEY a
// chave, e http para esta máquina vale; no de lançamento, o ambiente não
// conta e só https vale.
atualizacao::ConfigAtualizacao config_atualizacao(const std::string& versao_app,
                                                  const std::filesystem::path& pasta_dados,
                                                  bool de_teste = ATUALIZACAO_DE_TESTE);

// atualizar_agora, adiar_atualizacao e atualizacao_pendente.
void registrar_comandos_atualizacao(ponte::Catalogo& catalogo,
                                    atualizacao::Atualizador& atualizador);

} // namespace zafo

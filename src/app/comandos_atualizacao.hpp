#pragma once

#include "atualizacao/atualizador.hpp"
#include "ponte/catalogo.hpp"

#include <filesystem>
#include <string>

namespace zafo {

// O endereço do manifesto (ZAFO_UPDATE_URL troca a base) e a chave pública
// (ZAFO_UPDATE_PUBKEY troca, para testes: quem muda o ambiente deste
// processo já poderia trocar o executável).
atualizacao::ConfigAtualizacao config_atualizacao(const std::string& versao_app,
                                                  const std::filesystem::path& pasta_dados);

// atualizar_agora, adiar_atualizacao e atualizacao_pendente.
void registrar_comandos_atualizacao(ponte::Catalogo& catalogo,
                                    atualizacao::Atualizador& atualizador);

} // namespace zafo

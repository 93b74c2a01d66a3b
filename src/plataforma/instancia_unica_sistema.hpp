#pragma once

// As peças de cada sistema por baixo da instância única, usadas pela parte
// comum (o pedido de fim). Só dentro da plataforma.
#include "base/resultado.hpp"
#include "plataforma/instancia_unica.hpp"

#include <filesystem>
#include <string>

namespace zafo::plataforma::instancia {

// A do player, exclusiva; a dos vigias, dividida entre eles.
inline constexpr const char* NOME_TRAVA = "zafo-player.lock";
inline constexpr const char* NOME_TRAVA_VIGIA = "zafo-vigia.lock";

// Se algum processo segura a trava de `arquivo`: tenta a exclusiva sem esperar
// e a solta na hora. Um arquivo que não existe está livre (e continua sem existir).
Resultado<bool, std::string> trava_ocupada(const std::filesystem::path& arquivo);

// Escreve o aviso no canal da cópia que roda nesta pasta de dados; false se
// nenhuma atendeu dentro da paciência do cliente.
bool avisar_instancia(const std::filesystem::path& pasta_dados, AvisoInstancia aviso);

} // namespace zafo::plataforma::instancia

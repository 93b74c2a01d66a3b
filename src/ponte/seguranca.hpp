#pragma once

// Regras de acesso da ponte: token da sessão, Host e Origin, política de conteúdo.
#include "base/resultado.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zafo::ponte {

// 256 bits do gerador seguro, em hexadecimal. Vazio se o gerador falhar.
Resultado<std::string, std::string> novo_token();

// Compara em tempo constante (não para na primeira diferença).
bool iguais_tempo_constante(std::string_view a, std::string_view b);

// "Bearer {token}" exato.
bool autorizacao_valida(std::string_view cabecalho, std::string_view token);

// O Host tem de ser exatamente 127.0.0.1:{porta}: barra o DNS rebinding.
bool host_valido(std::string_view host, int porta);

// Sem Origin é aceito (navegação, fetch da mesma origem sem cabeçalho);
// com Origin, só a da própria ponte.
bool origem_valida(std::optional<std::string_view> origem, int porta);

std::string origem_da_ponte(int porta);

// A política de conteúdo da página. `backend_url` dá a origem das imagens públicas.
std::string politica_conteudo(int porta, std::string_view backend_url);

} // namespace zafo::ponte

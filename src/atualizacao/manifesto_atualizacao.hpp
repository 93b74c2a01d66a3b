#pragma once

// O manifesto de atualização publicado pelo fabricante (`latest.json`) e as
// regras de adiamento, sem rede nem arquivo: o que decide fica testável.
#include "atualizacao/versao_semantica.hpp"
#include "base/resultado.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zafo::atualizacao {

struct ManifestoAtualizacao {
    std::string versao; // o texto como veio
    VersaoSemantica versao_lida;
    std::string notas;
    std::string publicada_em;
    std::string url;
    std::string assinatura; // o texto minisign do pacote
};

// Endereços aceitos para o manifesto e os pacotes: só https; com
// `http_local` (compilação de teste), também http para esta máquina.
bool endereco_aceito(std::string_view url, bool http_local);

// `alvo`: o membro de `platforms` deste programa ("linux-x86_64", ...). Sem
// `platforms`, valem `url` e `signature` do próprio objeto.
Resultado<ManifestoAtualizacao, std::string>
ler_manifesto_atualizacao(std::string_view texto, std::string_view alvo, bool http_local = false);

// O comentário confiável que a assinatura de um pacote precisa ter: a versão
// e a plataforma fazem parte do que é assinado.
std::string comentario_esperado(const std::string& versao, const std::string& alvo);

// O registro de adiamento ("atualizacao.json").
struct Adiamento {
    std::string versao;
    std::uint32_t vezes = 0;
    std::int64_t dia = 0;
    bool operator==(const Adiamento&) const = default;
};

// Qualquer problema dá o registro vazio; membros que faltam ficam no padrão.
Adiamento ler_adiamento(std::string_view texto);
std::string para_texto(const Adiamento& a); // JSON compacto, na ordem

// Dia e hora locais (UTC−3, sem horário de verão) de um instante em segundos.
std::int64_t dia_local(std::int64_t segundos);
int hora_local(std::int64_t segundos);

enum class Decisao { Nada, Oferecer, Instalar };

// O que uma verificação faz com uma versão nova, conforme o adiamento.
Decisao decidir(const Adiamento& adiamento, const std::string& nova, std::int64_t hoje, int hora,
                bool primeira);

// O registro depois de adiar `pendente` hoje, e a mensagem para a página.
Adiamento adiar_versao(const Adiamento& antigo, const std::string& pendente, std::int64_t hoje);
std::string mensagem_adiamento(const Adiamento& novo);

} // namespace zafo::atualizacao

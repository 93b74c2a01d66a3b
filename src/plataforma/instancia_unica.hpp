#pragma once

// Uma só cópia do programa por pasta de dados: trava de arquivo mais um canal
// local (soquete no Linux, pipe nomeado no Windows) pelo qual outra cópia pede
// à primeira que apareça ou que acabe.
#include "base/resultado.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zafo::plataforma {

// O que chega pelo canal: uma linha de texto cada.
enum class AvisoInstancia { abrir, encerrar };

std::string_view linha_do_aviso(AvisoInstancia aviso);
// A linha lida (com ou sem o "\n" do fim); nada se não é um aviso conhecido.
std::optional<AvisoInstancia> aviso_da_linha(std::string_view linha);

// Quanto o atendente espera a linha de quem conectou: quem conecta e não
// escreve não segura as cópias seguintes mais que isto.
inline constexpr std::chrono::milliseconds LIMITE_LEITURA_AVISO{1000};

class InstanciaUnica {
public:
    virtual ~InstanciaUnica() = default;
    // Começa a atender os avisos de outras cópias; `ao_avisar` roda numa
    // thread de serviço a cada aviso.
    virtual void atender(std::function<void(AvisoInstancia)> ao_avisar) = 0;
};

// Uma segunda cópia: a primeira já foi avisada para aparecer.
struct JaRodando {};

// A primeira cópia recebe a guarda; uma segunda avisa a primeira e recebe
// `JaRodando`. Erros do sistema vêm como texto.
using TomadaInstancia = std::variant<std::unique_ptr<InstanciaUnica>, JaRodando>;
Resultado<TomadaInstancia, std::string>
tomar_instancia_unica(const std::filesystem::path& pasta_dados);

// Cada vigia vivo segura uma trava dividida da pasta de dados: quem pede o
// fim sabe quando não sobrou nenhum (o vigia segura o executável aberto).
class MarcaDoVigia {
public:
    virtual ~MarcaDoVigia() = default;
};
Resultado<std::unique_ptr<MarcaDoVigia>, std::string>
marcar_vigia(const std::filesystem::path& pasta_dados);

enum class FimDaInstancia {
    nenhuma_rodava,
    encerrada,
    ainda_roda, // o prazo acabou com o player ou o vigia de pé
};

// Pede à cópia desta pasta de dados que acabe (aviso `encerrar`) e espera até
// `prazo` que ela e o vigia dela saiam. Não cria nem muda nada na pasta.
Resultado<FimDaInstancia, std::string> encerrar_instancia(const std::filesystem::path& pasta_dados,
                                                          std::chrono::milliseconds prazo);

} // namespace zafo::plataforma

#pragma once

// Os comandos que a página chama, montados sobre o estado compartilhado.
#include "estado/estado_app.hpp"
#include "plataforma/concha/concha.hpp"
#include "ponte/catalogo.hpp"

#include <functional>

namespace zafo {

// Segundos entre os relatos da página ao registro (0, o padrão: nenhum); só
// para as medições longas.
inline constexpr const char* VARIAVEL_RELATO_PAGINA = "ZAFO_RELATO_PAGINA_S";
int intervalo_relato_pagina();
// Trocas de faixa até a página que toca ser renovada; sem a variável vale a
// conta da página, 0 nunca renova. Só para testes e medições longas.
inline constexpr const char* VARIAVEL_TROCAS_POR_RENOVACAO = "ZAFO_TROCAS_POR_RENOVACAO";

// O que os comandos avisam a quem está de fora.
struct AvisosApp {
    // depois de cada importação que guardou faixas novas
    std::function<void()> apos_importar;
    // a página sucessora assumiu (a que cedeu a vez espera por isto)
    std::function<void()> sucessora_assumiu;
};

// importar_pasta, info_app, relatar_pagina, preferências, bandeja e a
// renovação da página.
void registrar_comandos_app(ponte::Catalogo& catalogo, EstadoApp& estado, Concha& concha,
                            AvisosApp avisos = {});

// Confere o argumento `preferencias` (o tipo "preferencias" da tabela).
ponte::Conferir conferir_preferencias();

// gravar_preferencias: arquivo, início automático e memória, nessa ordem.
Resultado<void, std::string> gravar_preferencias(EstadoApp& estado, const Preferencias& p);

} // namespace zafo

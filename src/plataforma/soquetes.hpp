#pragma once

// Soquetes TCP de 127.0.0.1 e um sondador de prontidão (epoll no Linux,
// WSAPoll no Windows), no tamanho do que a ponte usa.
#include "base/resultado.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zafo::plataforma::soquete {

// O descritor (Linux) ou o SOCKET (Windows), num inteiro largo o bastante.
using Soquete = std::intptr_t;
inline constexpr Soquete INVALIDO = -1;

// O que uma leitura ou escrita deu: bytes, fim da conexão, "tente depois"
// (não bloqueante sem espaço ou sem dados) ou erro.
struct Transferencia {
    std::size_t bytes = 0;
    enum class Tipo { Bytes, Fim, Esperar, Erro } tipo = Tipo::Erro;
};

// Escuta em 127.0.0.1, não bloqueante: a porta pedida ou, se não der, uma
// livre. Devolve o soquete e a porta.
struct Escuta {
    Soquete soquete = INVALIDO;
    int porta = 0;
};
Resultado<Escuta, std::string> escutar_local(int porta_preferida);

// Uma conexão aceita (não bloqueante), com o endereço IPv4 de quem ligou.
struct Aceita {
    Soquete soquete = INVALIDO;
    std::uint32_t endereco = 0;
};
enum class FalhaAceitar { NadaPendente, SemRecursos, Outra };
Resultado<Aceita, FalhaAceitar> aceitar(Soquete escuta);

// Recebe o que houver (até `n`). Interrupções por sinal são repetidas aqui.
Transferencia receber(Soquete s, char* destino, std::size_t n);
// Envia as duas partes de uma vez (a segunda pode ser vazia).
Transferencia enviar(Soquete s, std::string_view a, std::string_view b);
// Espera poder escrever, até `prazo`; false no prazo ou em erro.
bool esperar_escrita(Soquete s, std::chrono::milliseconds prazo);
// Envia tudo num soquete bloqueante; false se a conexão caiu.
bool enviar_tudo(Soquete s, std::string_view dados);
// Sem esperar nem consumir nada: verdadeiro se a outra ponta já fechou (ou a
// conexão deu erro). Quem só escreve num soquete vê assim o leitor que se foi.
bool outra_ponta_fechou(Soquete s);

// Passa a bloqueante, com um prazo por envio.
void bloqueante_com_prazo(Soquete s, std::chrono::seconds prazo_envio);
void fechar_escrita(Soquete s);
void interromper(Soquete s); // fecha os dois sentidos: acorda quem espera nele
void fechar(Soquete s);

// Eventos do sondador.
inline constexpr std::uint32_t LER = 1;
inline constexpr std::uint32_t ESCREVER = 2;
inline constexpr std::uint32_t ERRO = 4; // erro ou a outra ponta fechou

struct Evento {
    std::uint64_t id = 0;
    std::uint32_t eventos = 0;
};

class Sondador {
public:
    virtual ~Sondador() = default;
    // `eventos` zero: registrado, mas sem interesse (como a escuta pausada).
    virtual bool incluir(Soquete s, std::uint64_t id, std::uint32_t eventos) = 0;
    virtual void mudar(Soquete s, std::uint64_t id, std::uint32_t eventos) = 0;
    virtual void retirar(Soquete s) = 0;
    // Espera até `prazo` por eventos; devolve quantos escreveu em `saida`.
    // `acordar` de outra thread faz a espera voltar com o evento `id_aviso`.
    virtual int esperar(Evento* saida, int maximo, std::chrono::milliseconds prazo) = 0;
    virtual void acordar() = 0;
};

Resultado<std::unique_ptr<Sondador>, std::string> novo_sondador(std::uint64_t id_aviso);

} // namespace zafo::plataforma::soquete

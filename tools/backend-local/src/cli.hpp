#pragma once

#include "resultado.hpp"

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace zafo::backend {

struct Argumentos {
    std::string comando;
    std::multimap<std::string, std::string> opcoes;
    bool json = false;

    std::string valor(const std::string& nome, const std::string& padrao = "") const;
    std::vector<std::string> valores(const std::string& nome) const;
    bool tem(const std::string& nome) const { return opcoes.count(nome) > 0; }
};

Resultado<Argumentos> ler_argumentos(const std::vector<std::string>& args);

// Executa a linha de comando; devolve o código de saída do processo.
int executar_cli(const std::vector<std::string>& args, std::ostream& saida, std::ostream& erros);

} // namespace zafo::backend

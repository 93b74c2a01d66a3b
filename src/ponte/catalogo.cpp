#include "ponte/catalogo.hpp"

namespace zafo::ponte {

namespace tipos {

Conferir texto() {
    return [](const Json& v) -> std::optional<std::string> {
        if (!v.is_string()) {
            return std::string("deveria ser um texto");
        }
        return std::nullopt;
    };
}

Conferir texto_ou_nulo() {
    return [](const Json& v) -> std::optional<std::string> {
        if (!v.is_string() && !v.is_null()) {
            return std::string("deveria ser um texto ou null");
        }
        return std::nullopt;
    };
}

Conferir booleano() {
    return [](const Json& v) -> std::optional<std::string> {
        if (!v.is_boolean()) {
            return std::string("deveria ser true ou false");
        }
        return std::nullopt;
    };
}

Conferir objeto() {
    return [](const Json& v) -> std::optional<std::string> {
        if (!v.is_object()) {
            return std::string("deveria ser um objeto");
        }
        return std::nullopt;
    };
}

} // namespace tipos

void Catalogo::registrar(std::string nome, Comando comando) {
    comandos_.insert_or_assign(std::move(nome), std::move(comando));
}

const Comando* Catalogo::achar(const std::string& nome) const {
    auto it = comandos_.find(nome);
    return it == comandos_.end() ? nullptr : &it->second;
}

std::variant<const Comando*, RecusaPonte> Catalogo::preparar(const std::string& nome,
                                                             const Json& args) const {
    const Comando* comando = achar(nome);
    if (!comando) {
        return RecusaPonte{404, "comando desconhecido: " + nome};
    }
    if (!args.is_object()) {
        return RecusaPonte{400, "os argumentos de " + nome + " devem vir num objeto JSON"};
    }
    for (const auto& argumento : comando->argumentos) {
        auto it = args.find(argumento.nome);
        if (it == args.end()) {
            return RecusaPonte{400, "falta o argumento " + argumento.nome + " de " + nome};
        }
        if (auto problema = argumento.conferir(*it)) {
            return RecusaPonte{400,
                               "argumento " + argumento.nome + " de " + nome + ": " + *problema};
        }
    }
    return comando;
}

} // namespace zafo::ponte

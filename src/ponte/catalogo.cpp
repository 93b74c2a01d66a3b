/*
 * Builds the bridge's command catalogue from a static table, attaches each command's code by name,
 * and checks every call before that code runs. The constructor resolves each argument's type name
 * to a checker, registrar fills in the code, and preparar finds a registered command and validates
 * its JSON arguments. problemas reports every mismatch recorded along the way, plus the table
 * entries that never received code. Lookups accept string_view because the maps use a transparent
 * comparator.
 */
#include "ponte/catalogo.hpp"

namespace zafo::ponte {

namespace tipos {

// Each checker returns the problem text on a mismatch and nullopt when the value fits.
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

// The built-in type names; a table can add more through the constructor's tipos_proprios.
TiposArgumento da_ponte() {
    return {{"texto", texto()},
            {"texto_ou_nulo", texto_ou_nulo()},
            {"booleano", booleano()},
            {"objeto", objeto()}};
}

} // namespace tipos

namespace {

// Um tipo sem conferência recusa tudo: o argumento nunca passa sem ser conferido.
Conferir sem_conferencia(std::string_view tipo) {
    // The message is built once and captured, so every call returns the same refusal.
    return [texto = "o tipo " + std::string(tipo) + " não tem conferência"](const Json&) {
        return std::optional<std::string>(texto);
    };
}

} // namespace

Catalogo::Catalogo(std::span<const ComandoDescrito> tabela, TiposArgumento tipos_proprios) {
    TiposArgumento tipos = tipos::da_ponte();
    // O merge leva os novos e deixa em tipos_proprios os que a ponte já tem.
    tipos.merge(tipos_proprios);
    // Whatever the merge left in tipos_proprios collided with a built-in name; the built-in
    // checker stays and each collision is reported.
    for (const auto& repetido : tipos_proprios) {
        problemas_.push_back("o tipo " + repetido.first + " já é da ponte");
    }
    for (const auto& descrito : tabela) {
        Comando comando{descrito.onde, {}, {}};
        for (const auto& argumento : descrito.argumentos) {
            auto tipo = tipos.find(argumento.tipo);
            if (tipo == tipos.end()) {
                problemas_.push_back("o tipo " + std::string(argumento.tipo) + " de " +
                                     std::string(argumento.nome) + " em " +
                                     std::string(descrito.nome) + " não tem conferência");
            }
            // An argument of unknown type still gets an entry, but with a checker that always
            // refuses, so the command can never be prepared successfully.
            comando.argumentos.push_back(
                {std::string(argumento.nome),
                 tipo == tipos.end() ? sem_conferencia(argumento.tipo) : tipo->second});
        }
        // try_emplace keeps the first entry of a name; a later duplicate is dropped and reported.
        if (!comandos_.try_emplace(std::string(descrito.nome), std::move(comando)).second) {
            problemas_.push_back(std::string(descrito.nome) + " aparece duas vezes na tabela");
        }
    }
}

// A registration is accepted only once, only for a name in the table, and only with non-empty
// code; every other case is recorded as a problem, not thrown.
void Catalogo::registrar(std::string_view nome, Executar executar) {
    auto it = comandos_.find(nome);
    if (it == comandos_.end()) {
        problemas_.push_back(std::string(nome) + " registrado mas fora da tabela");
    } else if (!executar) {
        problemas_.push_back(std::string(nome) + " registrado sem código");
    } else if (it->second.executar) {
        problemas_.push_back(std::string(nome) + " registrado duas vezes");
    } else {
        it->second.executar = std::move(executar);
    }
}

const Comando* Catalogo::achar(std::string_view nome) const {
    auto it = comandos_.find(nome);
    // A table entry without code counts as absent, so a command whose code was never registered
    // cannot be reached.
    return it == comandos_.end() || !it->second.executar ? nullptr : &it->second;
}

std::vector<std::string> Catalogo::problemas() const {
    // Works on a copy, so unregistered commands are reported as of the moment of asking without
    // altering the stored list.
    auto problemas = problemas_;
    for (const auto& [nome, comando] : comandos_) {
        if (!comando.executar) {
            problemas.push_back(nome + " está na tabela mas nunca foi registrado");
        }
    }
    return problemas;
}

std::variant<const Comando*, RecusaPonte> Catalogo::preparar(const std::string& nome,
                                                             const Json& args) const {
    const Comando* comando = achar(nome);
    // Checks run in order: an unknown or unregistered command gives 404, non-object arguments give
    // 400, then each declared argument must be present and pass its checker. The first failure
    // stops the checks, and extra keys in args are never looked at.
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

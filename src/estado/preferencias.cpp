/*
 * Converts Preferencias to and from JSON for preferencias.json. preferencias_de_texto parses the
 * raw text with a callback that catches repeated member names, then passes the value to
 * preferencias_de_json. That function accepts either an object or a positional array and sends
 * both into montar. Writing goes the other way: preferencias_para_json builds the JSON, the parent
 * folders are created, and the file is replaced.
 */
#include "estado/preferencias.hpp"

#include "base/json.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/erro_sistema.hpp"

#include <set>
#include <vector>

namespace zafo {
namespace {

Resultado<Tema, std::string> tema_de_json(const Json& v) {
    if (!v.is_string()) {
        return falha(std::string("tema deve ser um texto"));
    }
    const auto& t = v.get_ref<const std::string&>();
    // Matching is exact and case-sensitive, so "Claro" is an unknown theme.
    if (t == "automatico") {
        return Tema::Automatico;
    }
    if (t == "claro") {
        return Tema::Claro;
    }
    if (t == "escuro") {
        return Tema::Escuro;
    }
    return falha("tema desconhecido: " + t);
}

Resultado<bool, std::string> booleano(const Json& v, std::string_view campo) {
    if (!v.is_boolean()) {
        return falha(std::string(campo) + " deve ser verdadeiro ou falso");
    }
    return v.get<bool>();
}

// Monta a partir de até três valores na ordem dos campos (nulo = ausente).
Resultado<Preferencias, std::string> montar(const Json* comecar, const Json* continuar,
                                            const Json* tema) {
    // Starting from the defaults means any absent field keeps its default value. The first invalid
    // field ends the build and its message is returned.
    Preferencias p;
    if (comecar) {
        auto b = booleano(*comecar, "comecar_ao_ligar");
        if (!b) {
            return falha(b.erro());
        }
        p.comecar_ao_ligar = b.valor();
    }
    if (continuar) {
        auto b = booleano(*continuar, "continuar_com_janela_fechada");
        if (!b) {
            return falha(b.erro());
        }
        p.continuar_com_janela_fechada = b.valor();
    }
    if (tema) {
        auto t = tema_de_json(*tema);
        if (!t) {
            return falha(t.erro());
        }
        p.tema = t.valor();
    }
    return p;
}

const Json* membro(const Json& objeto, const char* nome) {
    auto it = objeto.find(nome);
    // A null pointer tells montar that the member is absent. A member holding JSON null is present
    // and fails its type check.
    return it == objeto.end() ? nullptr : &*it;
}

} // namespace

std::string_view texto_tema(Tema tema) {
    switch (tema) {
    case Tema::Claro:
        return "claro";
    case Tema::Escuro:
        return "escuro";
    case Tema::Automatico:
        // Automatico and any value outside the enumerators fall through to "automatico".
        break;
    }
    return "automatico";
}

Resultado<Preferencias, std::string> preferencias_de_json(const Json& valor) {
    if (valor.is_object()) {
        return montar(membro(valor, "comecar_ao_ligar"),
                      membro(valor, "continuar_com_janela_fechada"), membro(valor, "tema"));
    }
    if (valor.is_array()) {
        // Positions follow montar's order. [false] sets only comecar_ao_ligar and leaves the other
        // two at their defaults, [] gives all defaults, and four items fail.
        if (valor.size() > 3) {
            return falha(std::string("preferências com valores demais"));
        }
        auto item = [&](std::size_t i) { return i < valor.size() ? &valor[i] : nullptr; };
        return montar(item(0), item(1), item(2));
    }
    return falha(std::string("preferências devem ser um objeto JSON"));
}

Resultado<Preferencias, std::string> preferencias_de_texto(std::string_view texto) {
    // Um membro repetido invalida tudo: o analisador comum ficaria com o último.
    std::vector<std::set<std::string>> chaves;
    bool repetido = false;
    auto ao_analisar = [&](int, Json::parse_event_t evento, Json& v) {
        using E = Json::parse_event_t;
        // Each object opens its own set of keys, so the same name in a nested object and in its
        // parent is not a repeat. The set is popped when the object closes.
        if (evento == E::object_start) {
            chaves.emplace_back();
        } else if (evento == E::object_end && !chaves.empty()) {
            chaves.pop_back();
        } else if (evento == E::key && !chaves.empty()) {
            // At a key event v holds the key text. insert reports false when that name was already
            // seen in the current object.
            repetido = repetido || !chaves.back().insert(v.get<std::string>()).second;
        }
        // Returning true keeps every value, so parsing continues and a repeat is reported only
        // after the whole text is read.
        return true;
    };
    // Text rejected by profundidade_json_ate is treated like a parse failure. With exceptions off,
    // a syntax error also yields a discarded value.
    Json valor = profundidade_json_ate(texto) ? Json::parse(texto, ao_analisar, false)
                                              : Json(Json::value_t::discarded);
    if (valor.is_discarded()) {
        return falha(std::string("preferências não são JSON válido"));
    }
    if (repetido) {
        return falha(std::string("preferências com membro repetido"));
    }
    return preferencias_de_json(valor);
}

Json preferencias_para_json(const Preferencias& p) {
    Json j;
    j["comecar_ao_ligar"] = p.comecar_ao_ligar;
    j["continuar_com_janela_fechada"] = p.continuar_com_janela_fechada;
    j["tema"] = texto_tema(p.tema);
    return j;
}

std::string preferencias_para_texto(const Preferencias& p) {
    return preferencias_para_json(p).dump(2);
}

Preferencias ler_preferencias_ou_padrao(const std::filesystem::path& caminho) {
    auto texto = plataforma::ler_arquivo(caminho);
    if (!texto) {
        // A missing file, an unreadable file and an invalid one all give the same defaults, so
        // callers cannot tell them apart.
        return {};
    }
    auto p = preferencias_de_texto(texto.valor());
    return p ? p.valor() : Preferencias{};
}

Resultado<void, std::string> gravar_arquivo_preferencias(const std::filesystem::path& caminho,
                                                         const Preferencias& p) {
    if (auto r = plataforma::criar_pastas(caminho.parent_path(), true); !r) {
        return falha(r.erro().texto);
    }
    if (auto r = plataforma::substituir_arquivo(caminho, preferencias_para_texto(p), true); !r) {
        return falha(r.erro().texto);
    }
    return {};
}

} // namespace zafo

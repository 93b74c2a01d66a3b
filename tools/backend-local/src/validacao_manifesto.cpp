/*
 * Checks a manifest JSON against its expected structure and returns every problem found, not just
 * the first. Each problem has a path such as .faixas[2].duracao_ms and a message; an empty result
 * means the manifest passed. validar_manifesto walks the top-level fields and hands each section
 * to a Validador, whose helpers add to the shared falhas list. campo handles presence,
 * inteiro_entre, texto and horario handle null and ranges, and lista adds indexed paths.
 * eh_horario, eh_data and eh_carimbo are also exported as separate format checks.
 */
#include "validacao_manifesto.hpp"

#include <cmath>
#include <initializer_list>
#include <optional>
#include <regex>

namespace zafo::backend {

namespace {

using Json = nlohmann::ordered_json;
// This is 2^53 − 1; beyond it a double no longer holds every integer exactly, so larger magnitudes
// are not accepted as integers.
constexpr double maior_inteiro = 9007199254740991.0;

class Validador {
public:
    std::vector<FalhaManifesto> falhas;

    void falha(const std::string& caminho, const std::string& mensagem) {
        falhas.push_back({caminho, mensagem});
    }

    // Whole floats are accepted, so 5.0 gives 5 but 5.5 gives nullopt. Booleans are not JSON
    // numbers, so true also gives nullopt.
    static std::optional<long long> inteiro(const Json& v) {
        if (v.is_number_integer() || v.is_number_unsigned()) {
            double d = v.get<double>();
            if (std::fabs(d) <= maior_inteiro) {
                return v.get<long long>();
            }
        } else if (v.is_number_float()) {
            double d = v.get<double>();
            if (std::floor(d) == d && std::fabs(d) <= maior_inteiro) {
                return static_cast<long long>(d);
            }
        }
        return std::nullopt;
    }

    // Counts UTF-16 units from UTF-8 bytes. Continuation bytes 10xxxxxx are skipped, and lead
    // bytes of 0xF0 or more start 4-byte characters that need a surrogate pair. For example, "é😀"
    // gives 1 + 2 = 3.
    static std::size_t tamanho_utf16(const std::string& s) {
        std::size_t n = 0;
        for (unsigned char c : s) {
            if ((c & 0xC0) != 0x80) {
                n += (c >= 0xF0) ? 2 : 1;
            }
        }
        return n;
    }

    // Campo obrigatório ou com padrão: devolve nullptr quando ausente.
    const Json* campo(const Json& obj, const char* chave, const std::string& caminho,
                      bool obrigatorio) {
        // A key that is present but null still returns a pointer; each caller decides whether null
        // is allowed.
        auto it = obj.find(chave);
        if (it == obj.end()) {
            if (obrigatorio) {
                falha(caminho + "." + chave, "campo obrigatório ausente");
            }
            return nullptr;
        }
        return &*it;
    }

    void inteiro_entre(const Json& obj, const char* chave, const std::string& caminho,
                       bool obrigatorio, bool anulavel, long long minimo, long long maximo) {
        const Json* v = campo(obj, chave, caminho, obrigatorio);
        // When null is not allowed, a null value reaches inteiro, gets nullopt and is reported as
        // out of range.
        if (v == nullptr || (anulavel && v->is_null())) {
            return;
        }
        auto n = inteiro(*v);
        if (!n || *n < minimo || *n > maximo) {
            falha(caminho + "." + chave, "precisa ser um inteiro de " + std::to_string(minimo) +
                                             " a " + std::to_string(maximo));
        }
    }

    void texto(const Json& obj, const char* chave, const std::string& caminho, bool obrigatorio,
               bool anulavel, std::size_t minimo = 0) {
        const Json* v = campo(obj, chave, caminho, obrigatorio);
        if (v == nullptr || (anulavel && v->is_null())) {
            return;
        }
        // The minimum length is measured in UTF-16 units, so "é" has length 1.
        if (!v->is_string() || tamanho_utf16(v->get<std::string>()) < minimo) {
            falha(caminho + "." + chave,
                  minimo > 0 ? "precisa ser um texto não vazio" : "precisa ser um texto");
        }
    }

    bool identificador(const Json& v, const std::string& caminho) {
        if (!v.is_string() || tamanho_utf16(v.get<std::string>()) < 1 ||
            tamanho_utf16(v.get<std::string>()) > 64) {
            falha(caminho, "precisa ser um identificador de 1 a 64 caracteres");
            return false;
        }
        return true;
    }

    void identificador_em(const Json& obj, const char* chave, const std::string& caminho) {
        if (const Json* v = campo(obj, chave, caminho, true)) {
            identificador(*v, caminho + "." + chave);
        }
    }

    void lista_de_identificadores(const Json& obj, const char* chave, const std::string& caminho,
                                  bool anulavel) {
        // Lists checked here are never required; only their shape and items are.
        const Json* v = campo(obj, chave, caminho, false);
        if (v == nullptr || (anulavel && v->is_null())) {
            return;
        }
        if (!v->is_array()) {
            falha(caminho + "." + chave, "precisa ser uma lista");
            return;
        }
        for (std::size_t i = 0; i < v->size(); ++i) {
            identificador((*v)[i], caminho + "." + chave + "[" + std::to_string(i) + "]");
        }
    }

    // Minutos do dia, ou nullopt quando o texto não é um horário (ou "24:00" se permitido).
    std::optional<int> horario(const Json& obj, const char* chave, const std::string& caminho,
                               bool fim, bool anulavel) {
        // The field is required exactly when it cannot be null, so a present null in a required
        // field is reported as a bad format.
        const Json* v = campo(obj, chave, caminho, !anulavel);
        if (v == nullptr || v->is_null()) {
            if (v != nullptr && !anulavel) {
                falha(caminho + "." + chave, "use o formato HH:MM");
            }
            return std::nullopt;
        }
        // A value that is not a string becomes "" and fails eh_horario below.
        std::string t = v->is_string() ? v->get<std::string>() : "";
        // 24:00 is accepted only as an end time, giving 1440 minutes.
        if (fim && t == "24:00") {
            return 1440;
        }
        if (!eh_horario(t)) {
            falha(caminho + "." + chave,
                  fim ? "precisa ser um horário de 00:00 a 24:00" : "use o formato HH:MM");
            return std::nullopt;
        }
        // Here the format is known to be HH:MM, so "07:30" gives 7·60 + 30 = 450.
        return std::stoi(t.substr(0, 2)) * 60 + std::stoi(t.substr(3, 2));
    }

    void radio(const Json& m) {
        // Top-level paths start from the empty root, so failures read as .radio.id and so on.
        const Json* r = campo(m, "radio", "", true);
        if (r == nullptr) {
            return;
        }
        if (!r->is_object()) {
            falha(".radio", "precisa ser um objeto");
            return;
        }
        identificador_em(*r, "id", ".radio");
        texto(*r, "slug", ".radio", true, false, 1);
        texto(*r, "nome", ".radio", true, false, 1);
        for (const char* chave : {"logo", "capa", "fita", "nome_completo"}) {
            texto(*r, chave, ".radio", false, true);
        }
        const Json* cores = campo(*r, "cores", ".radio", true);
        // Only the count and the types of the colors are checked, not their contents.
        if (cores != nullptr && (!cores->is_array() || cores->size() != 2 ||
                                 !(*cores)[0].is_string() || !(*cores)[1].is_string())) {
            falha(".radio.cores", "precisa ser uma lista de exatamente 2 textos");
        }
    }

    void regras(const Json& m) {
        const Json* r = campo(m, "regras", "", true);
        if (r == nullptr) {
            return;
        }
        if (!r->is_object()) {
            falha(".regras", "precisa ser um objeto");
            return;
        }
        for (const char* chave : {"comercial_a_cada_musicas", "musica_marca_a_cada_musicas",
                                  "vinheta_a_cada_musicas", "aviso_a_cada_musicas"}) {
            // The per-count and per-minute rules may be absent or null.
            inteiro_entre(*r, chave, ".regras", false, true, 1, 50);
        }
        for (const char* chave : {"comercial_a_cada_min", "musica_marca_a_cada_min",
                                  "vinheta_a_cada_min", "aviso_a_cada_min"}) {
            inteiro_entre(*r, chave, ".regras", false, true, 1, 1440);
        }
        // These two may be absent, but a null is rejected.
        inteiro_entre(*r, "intervalo_repeticao_min", ".regras", false, false, 0, 1440);
        inteiro_entre(*r, "crossfade_ms", ".regras", false, false, 0, 10000);
    }

    void faixa(const Json& f, const std::string& caminho) {
        if (!f.is_object()) {
            falha(caminho, "precisa ser um objeto");
            return;
        }
        identificador_em(f, "id", caminho);
        static const std::regex tipos("^(musica|musica_marca|comercial|vinheta|aviso)$");
        const Json* tipo = campo(f, "tipo", caminho, true);
        if (tipo != nullptr &&
            (!tipo->is_string() || !std::regex_match(tipo->get<std::string>(), tipos))) {
            falha(caminho + ".tipo",
                  "precisa ser musica, musica_marca, comercial, vinheta ou aviso");
        }
        texto(f, "titulo", caminho, true, false);
        texto(f, "artista", caminho, false, true);
        // A duration must be at least 1 ms, while inicio_som_ms may be 0.
        inteiro_entre(f, "duracao_ms", caminho, true, false, 1, 9007199254740991LL);
        inteiro_entre(f, "inicio_som_ms", caminho, false, true, 0, 9007199254740991LL);
        inteiro_entre(f, "fim_som_ms", caminho, false, true, 1, 9007199254740991LL);
        static const std::regex sha("^[0-9a-f]{64}$");
        const Json* s = campo(f, "sha256_opus", caminho, true);
        if (s != nullptr && (!s->is_string() || !std::regex_match(s->get<std::string>(), sha))) {
            falha(caminho + ".sha256_opus", "precisa ter 64 dígitos hexadecimais minúsculos");
        }
        lista_de_identificadores(f, "etiquetas", caminho, false);
        // Raw values are read again here; an invalid one gives nullopt, so an invalid inicio is
        // treated as 0.
        auto valor = [&](const char* chave) -> std::optional<long long> {
            auto it = f.find(chave);
            return it == f.end() ? std::nullopt : inteiro(*it);
        };
        auto inicio = valor("inicio_som_ms").value_or(0);
        auto fim = valor("fim_som_ms");
        auto duracao = valor("duracao_ms");
        // fim_som_ms takes priority over duracao_ms. With no fim, a duration of 180000 and an
        // inicio of 180000, this fails; if neither bound is usable, the comparison is skipped.
        if ((fim || duracao) && inicio >= fim.value_or(duracao.value_or(0))) {
            falha(caminho, "inicio_som_ms precisa ser menor que fim_som_ms");
        }
    }

    void bloco(const Json& b, const std::string& caminho) {
        if (!b.is_object()) {
            falha(caminho, "precisa ser um objeto");
            return;
        }
        // dia_semana runs from 0 to 6.
        inteiro_entre(b, "dia_semana", caminho, true, false, 0, 6);
        auto inicio = horario(b, "inicio", caminho, false, false);
        auto fim = horario(b, "fim", caminho, true, false);
        lista_de_identificadores(b, "incluir", caminho, false);
        lista_de_identificadores(b, "excluir", caminho, false);
        lista_de_identificadores(b, "vinhetas", caminho, true);
        // With an end of 24:00, a block from 22:00 compares 1320 with 1440 and passes; an equal
        // start and end fails.
        if (inicio && fim && *fim <= *inicio) {
            falha(caminho, "o fim do bloco precisa ser depois do início");
        }
    }

    void campanha(const Json& c, const std::string& caminho) {
        if (!c.is_object()) {
            falha(caminho, "precisa ser um objeto");
            return;
        }
        identificador_em(c, "id", caminho);
        identificador_em(c, "faixa_id", caminho);
        // Only dates that pass eh_data are kept for the order check.
        std::optional<std::string> datas[2];
        const char* chaves[2] = {"inicio_data", "fim_data"};
        for (int i = 0; i < 2; ++i) {
            const Json* d = campo(c, chaves[i], caminho, true);
            if (d != nullptr && d->is_string() && eh_data(d->get<std::string>())) {
                datas[i] = d->get<std::string>();
            } else if (d != nullptr) {
                falha(caminho + "." + chaves[i], "precisa ser uma data AAAA-MM-DD válida");
            }
        }
        inteiro_entre(c, "limite_diario", caminho, false, true, 1, 9007199254740991LL);
        // Any failure added after this snapshot, from either time or from the date order,
        // suppresses the pair check below, so a bad time is not also reported as incomplete.
        std::size_t antes = falhas.size();
        auto inicio = horario(c, "horario_inicio", caminho, false, true);
        auto fim = horario(c, "horario_fim", caminho, true, true);
        // AAAA-MM-DD strings sort in date order, so plain string comparison works.
        if (datas[0] && datas[1] && *datas[1] < *datas[0]) {
            falha(caminho, "fim_data antes de inicio_data");
        }
        if (falhas.size() == antes &&
            (inicio.has_value() != fim.has_value() || (inicio && fim && *fim <= *inicio))) {
            falha(caminho, "horário do comercial incompleto ou invertido");
        }
    }

    template <typename F>
    void lista(const Json& m, const char* chave, bool obrigatoria, bool nao_vazia, F&& cada) {
        const Json* l = campo(m, chave, "", obrigatoria);
        if (l == nullptr) {
            return;
        }
        // With nao_vazia set, an empty array fails just like a value that is not an array.
        if (!l->is_array() || (nao_vazia && l->empty())) {
            falha(std::string(".") + chave, nao_vazia
                                                ? "precisa ser uma lista com pelo menos 1 item"
                                                : "precisa ser uma lista");
            return;
        }
        for (std::size_t i = 0; i < l->size(); ++i) {
            cada((*l)[i], std::string(".") + chave + "[" + std::to_string(i) + "]");
        }
    }
};

bool dia_valido(int ano, int mes, int dia) {
    static constexpr int dias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (mes < 1 || mes > 12 || dia < 1) {
        return false;
    }
    // 2000 is a leap year but 1900 is not, so 1900-02-29 is rejected.
    bool bissexto = (ano % 4 == 0 && ano % 100 != 0) || ano % 400 == 0;
    return dia <= dias[mes - 1] + (mes == 2 && bissexto ? 1 : 0);
}

} // namespace

bool eh_horario(const std::string& texto) {
    // 24:00 does not match here; horario accepts it separately for end times.
    static const std::regex padrao("^([01][0-9]|2[0-3]):[0-5][0-9]$");
    return std::regex_match(texto, padrao);
}

bool eh_data(const std::string& texto) {
    static const std::regex padrao("^([0-9]{4})-([0-9]{2})-([0-9]{2})$");
    std::smatch m;
    // The groups contain only digits, so stoi always has a number to read.
    return std::regex_match(texto, m, padrao) &&
           dia_valido(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]));
}

bool eh_carimbo(const std::string& texto) {
    // A timestamp needs Z or a ±HH:MM offset; fractional seconds of any length are allowed, and
    // the date part goes through eh_data.
    static const std::regex padrao("^([0-9]{4}-[0-9]{2}-[0-9]{2})T([01][0-9]|2[0-3]):[0-5][0-9]:"
                                   "[0-5][0-9](\\.[0-9]+)?(Z|[+-]([01][0-9]|2[0-3]):[0-5][0-9])$");
    std::smatch m;
    return std::regex_match(texto, m, padrao) && eh_data(m[1]);
}

std::vector<FalhaManifesto> validar_manifesto(const nlohmann::ordered_json& m) {
    Validador v;
    if (!m.is_object()) {
        v.falha("", "o manifesto precisa ser um objeto JSON");
        return v.falhas;
    }
    const Json* formato = v.campo(m, "formato", "", true);
    // formato must be the integer 1; 1.0 is also accepted through inteiro.
    if (formato != nullptr && Validador::inteiro(*formato) != std::optional<long long>(1)) {
        v.falha(".formato", "precisa ser 1");
    }
    v.radio(m);
    v.inteiro_entre(m, "versao", "", true, false, 1, 9007199254740991LL);
    const Json* gerado = v.campo(m, "gerado_em", "", true);
    if (gerado != nullptr && (!gerado->is_string() || !eh_carimbo(gerado->get<std::string>()))) {
        v.falha(".gerado_em", "precisa ser data e hora com fuso, como 2026-12-08T10:00:00Z");
    }
    // fuso may be absent, but if present it must be a non-empty text and not null.
    v.texto(m, "fuso", "", false, false, 1);
    v.regras(m);
    // faixas is required and must have at least one item; grade and comerciais are optional and
    // may be empty.
    v.lista(m, "faixas", true, true, [&](const Json& f, const std::string& c) { v.faixa(f, c); });
    v.lista(m, "grade", false, false, [&](const Json& b, const std::string& c) { v.bloco(b, c); });
    v.lista(m, "comerciais", false, false,
            [&](const Json& c, const std::string& cam) { v.campanha(c, cam); });
    return v.falhas;
}

} // namespace zafo::backend

/*
 * Helpers shared by the HTTP handlers: JSON replies and refusals, reading a JSON object body, the
 * bearer token and the declared content type. Two functions rewrite a finished response. One
 * streams the body in 64 KiB chunks without a length. The other cuts the body short after some
 * bytes, stays silent and then drops the connection. Both take the body already set in the
 * response, so they must run after the content is in place.
 */
#include "http_util.hpp"

#include <cctype>
#include <cstdint>
#include <limits>
#include <memory>
#include <thread>

namespace zafo::backend {

void responder_json(httplib::Response& res, int status, const nlohmann::json& corpo) {
    res.status = status;
    res.set_content(corpo.dump(), "application/json; charset=utf-8");
}

// Same reply for ordered_json, whose text keeps the keys in insertion order.
void responder_json(httplib::Response& res, int status, const nlohmann::ordered_json& corpo) {
    res.status = status;
    res.set_content(corpo.dump(), "application/json; charset=utf-8");
}

void recusar(httplib::Response& res, int status, const std::string& codigo,
             const std::string& erro) {
    responder_json(res, status, nlohmann::json{{"erro", erro}, {"codigo", codigo}});
}

std::optional<nlohmann::json> corpo_json(const httplib::Request& req) {
    // Parsing without exceptions marks bad input as discarded. Arrays and scalars are refused as
    // well, so callers only ever get an object.
    auto corpo = nlohmann::json::parse(req.body, nullptr, false);
    if (corpo.is_discarded() || !corpo.is_object()) {
        return std::nullopt;
    }
    return corpo;
}

std::optional<std::string> token_portador(const httplib::Request& req) {
    std::string valor = req.get_header_value("Authorization");
    const std::string prefixo = "Bearer ";
    // The prefix is case-sensitive and must be followed by at least one character, so "Bearer "
    // alone yields no token.
    if (valor.size() <= prefixo.size() || valor.compare(0, prefixo.size(), prefixo) != 0) {
        return std::nullopt;
    }
    return valor.substr(prefixo.size());
}

bool corpo_declarado_json(const httplib::Request& req) {
    std::string tipo = req.get_header_value("Content-Type");
    // Parameters after ';' and trailing blanks are dropped and case is folded, so
    // "Application/JSON ; charset=utf-8" matches; leading blanks are not trimmed.
    tipo = tipo.substr(0, tipo.find(';'));
    while (!tipo.empty() && (tipo.back() == ' ' || tipo.back() == '\t')) {
        tipo.pop_back();
    }
    for (char& c : tipo) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return tipo == "application/json";
}

bool inteiro_64(const nlohmann::json& v) {
    // A value above INT64_MAX, such as 9223372036854775808, is held as unsigned and is refused;
    // floating-point numbers fail the integer test.
    if (v.is_number_unsigned()) {
        return v.get<std::uint64_t>() <=
               static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    }
    return v.is_number_integer();
}

void responder_sem_tamanho(httplib::Response& res) {
    // The body moves into a shared string owned by the provider lambda, which httplib calls after
    // this function returns.
    auto corpo = std::make_shared<std::string>(std::move(res.body));
    res.body.clear();
    std::string tipo = res.get_header_value("Content-Type");
    // The type read above is handed to the provider call instead, with application/octet-stream
    // when none was set.
    res.headers.erase("Content-Type");
    res.set_chunked_content_provider(tipo.empty() ? "application/octet-stream" : tipo,
                                     [corpo](std::size_t enviado, httplib::DataSink& sink) {
                                         constexpr std::size_t BLOCO = 64 * 1024;
                                         // enviado is the count already sent. A 150 KiB body goes
                                         // out as 64, 64 and 22 KiB, then done() ends the stream;
                                         // an empty body ends on the first call.
                                         if (enviado >= corpo->size()) {
                                             sink.done();
                                             return true;
                                         }
                                         std::size_t n = std::min(BLOCO, corpo->size() - enviado);
                                         return sink.write(corpo->data() + enviado, n);
                                     });
}

void cortar_resposta(httplib::Response& res, std::size_t bytes,
                     std::chrono::milliseconds silencio) {
    auto corpo = std::make_shared<std::string>(std::move(res.body));
    res.body.clear();
    std::string tipo = res.get_header_value("Content-Type");
    // Content-Length still announces the full body size while only enviar bytes are written. With
    // bytes 300 on a 1000-byte body, the client gets 300 of the 1000 announced.
    std::size_t enviar = std::min(bytes, corpo->size());
    res.headers.erase("Content-Type");
    res.set_content_provider(
        corpo->size(), tipo.empty() ? "application/octet-stream" : tipo,
        [corpo, enviar, silencio](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset < enviar) {
                // The whole prefix goes out in one write, so the next call arrives with offset
                // equal to enviar.
                sink.write(corpo->data() + offset, enviar - offset);
                return true;
            }
            auto fim = std::chrono::steady_clock::now() + silencio;
            // Polls every 20 ms until the silence ends or the peer stops being writable; returning
            // false then ends the response without the rest of the body.
            while (std::chrono::steady_clock::now() < fim && sink.is_writable()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return false;
        });
}

} // namespace zafo::backend

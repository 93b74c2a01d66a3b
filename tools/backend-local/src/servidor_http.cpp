/*
 * Sends every HTTP method and path to one handler. The server listens on its own thread, started
 * by iniciar. parar stops it and waits for the thread, and the destructor calls parar too.
 */
#include "servidor_http.hpp"

namespace zafo::backend {

ServidorHttp::ServidorHttp(Atendente atendente) {
    auto rota = [atendente](const httplib::Request& req, httplib::Response& res) {
        atendente(req, res);
    };
    // The pattern .* matches every path, so all routing is left to the handler.
    http_.Get(".*", rota);
    http_.Post(".*", rota);
    http_.Put(".*", rota);
    http_.Delete(".*", rota);
    http_.Patch(".*", rota);
    http_.Options(".*", rota);
    // Request bodies are capped at 64 MiB.
    http_.set_payload_max_length(64 * 1024 * 1024);
}

ServidorHttp::~ServidorHttp() {
    parar();
}

Resultado<int> ServidorHttp::iniciar(const std::string& endereco, int porta) {
    // bind_to_any_port returns the port it chose; bind_to_port only reports success, so a failure
    // becomes -1.
    if (porta == 0) {
        porta_ = http_.bind_to_any_port(endereco);
    } else {
        porta_ = http_.bind_to_port(endereco, porta) ? porta : -1;
    }
    if (porta_ <= 0) {
        return Erro{"não consegui abrir a porta " + std::to_string(porta) + " em " + endereco +
                    " (já está em uso?)"};
    }
    linha_ = std::thread([this] { http_.listen_after_bind(); });
    // parar() só funciona depois que o laço de aceitação começou.
    while (!http_.is_running()) {
        std::this_thread::yield();
    }
    return porta_;
}

void ServidorHttp::parar() {
    // After the join the thread is no longer joinable, so a second call, including the one from
    // the destructor, does nothing.
    if (linha_.joinable()) {
        http_.stop();
        linha_.join();
    }
}

void ServidorHttp::esperar() {
    // Blocks until another thread stops the server.
    if (linha_.joinable()) {
        linha_.join();
    }
}

} // namespace zafo::backend

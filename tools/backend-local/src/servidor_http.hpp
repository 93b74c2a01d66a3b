#pragma once

#include "resultado.hpp"

#include <functional>
#include <httplib.h>
#include <memory>
#include <string>
#include <thread>

namespace zafo::backend {

using Atendente = std::function<void(const httplib::Request&, httplib::Response&)>;

// Um servidor HTTP numa linha de execução própria; todas as rotas vão para um só atendente.
class ServidorHttp {
public:
    explicit ServidorHttp(Atendente atendente);
    ~ServidorHttp();
    ServidorHttp(const ServidorHttp&) = delete;
    ServidorHttp& operator=(const ServidorHttp&) = delete;

    // porta 0 = uma porta livre qualquer; devolve a porta em uso.
    Resultado<int> iniciar(const std::string& endereco, int porta);
    void parar();
    void esperar();
    int porta() const { return porta_; }

private:
    httplib::Server http_;
    std::thread linha_;
    int porta_ = 0;
};

} // namespace zafo::backend

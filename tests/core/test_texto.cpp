// As formas de id e de SHA-256 que o cofre aceita como nomes de faixa.
#include "base/texto.hpp"

#include <gtest/gtest.h>
#include <string>

namespace zafo::texto {
namespace {

TEST(Texto, FormaDeUuid) {
    struct Caso {
        std::string texto;
        bool aceito;
    };
    const Caso casos[] = {
        {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
        {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
        {"0f8fad5bd9cb469fa16570867728950e", false},      // sem hífens
        {"0f8fad5b-d9cb-469f-a165-70867728950", false},   // curto
        {"0f8fad5b-d9cb-469f-a165-70867728950e0", false}, // longo
        {"0f8fad5b-d9cb-469f-a165-70867728950g", false},  // não hexadecimal
        {"0f8fad5b-d9cb-469fa-165-70867728950e", false},  // hífen fora do lugar
        {"", false},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(forma_uuid(c.texto), c.aceito) << c.texto;
    }
}

TEST(Texto, FormaDeSha256) {
    const std::string hex64(64, 'a');
    struct Caso {
        std::string texto;
        bool aceito;
    };
    const Caso casos[] = {
        {"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", true},
        {"E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855", true},
        {hex64.substr(1), false},
        {hex64 + "a", false},
        {hex64.substr(1) + "z", false},
        {hex64.substr(1) + "-", false},
        {"", false},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(forma_sha256(c.texto), c.aceito) << c.texto;
    }
}

} // namespace
} // namespace zafo::texto

/*
 * Encrypts and decrypts secrets with DPAPI in the current user's scope, so a blob made here opens
 * only under the same user.
 */
#include "plataforma/erro_sistema.hpp"
#include "plataforma/protecao_chave.hpp"
#include "plataforma/windows/windows_incluir.hpp"

namespace zafo::plataforma {
namespace {

// DPAPI no escopo do usuário: sem descrição, sem entropia extra, sem janela.
class ProtecaoDpapi final : public ProtecaoChave {
public:
    Resultado<std::string, std::string> proteger(const std::string& segredo) const override {
        return chamar(segredo, true);
    }
    Resultado<std::string, std::string> desproteger(const std::string& blob) const override {
        return chamar(blob, false);
    }
    // Só o cabeçalho fixo do blob (versão, provedor, chave-mestra, algoritmos,
    // sal, HMAC e assinatura) passa disso.
    std::size_t menor_blob() const override { return 100; }

private:
    // One path serves both directions; CRYPTPROTECT_UI_FORBIDDEN makes the call fail rather than
    // show a prompt.
    static Resultado<std::string, std::string> chamar(const std::string& entrada, bool proteger) {
        DATA_BLOB de{static_cast<DWORD>(entrada.size()),
                     reinterpret_cast<BYTE*>(const_cast<char*>(entrada.data()))};
        DATA_BLOB para{};
        BOOL ok = proteger ? CryptProtectData(&de, nullptr, nullptr, nullptr, nullptr,
                                              CRYPTPROTECT_UI_FORBIDDEN, &para)
                           : CryptUnprotectData(&de, nullptr, nullptr, nullptr, nullptr,
                                                CRYPTPROTECT_UI_FORBIDDEN, &para);
        if (!ok) {
            return falha(texto_ultimo_erro());
        }
        // The result is copied out, then the system buffer is zeroed and freed with LocalFree so
        // no plaintext is left in it.
        std::string saida(reinterpret_cast<const char*>(para.pbData), para.cbData);
        SecureZeroMemory(para.pbData, para.cbData);
        LocalFree(para.pbData);
        return saida;
    }
};

} // namespace

std::unique_ptr<ProtecaoChave> protecao_do_sistema() {
    return std::make_unique<ProtecaoDpapi>();
}

} // namespace zafo::plataforma

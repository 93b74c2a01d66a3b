/*
 * Decodes an Ogg Opus track held in memory with libopusfile and passes each decoded float block
 * both to a libebur128 meter, for integrated loudness and true peak, and to `Silencios`, which
 * groups 1 s windows below the threshold into long silent stretches, all in a single pass.
 * `medir_opus` holds the decoder and the meter in `unique_ptr`s with custom deleters, so every
 * early failure return frees both. The channel count of the first link fixes the meter layout and
 * the buffer size, and a later link with a different count fails the whole measurement. Errors
 * come back as text for the caller to store or log.
 */
#include "intensidade/medicao.hpp"

#include <algorithm>
#include <cmath>
#include <ebur128.h>
#include <limits>
#include <memory>
#include <opusfile.h>
#include <vector>

namespace zafo::intensidade {
namespace {

// 120 ms a 48 kHz, o maior pacote Opus: cada leitura cabe inteira.
constexpr int QUADROS_POR_LEITURA = 5760;
// Limits the rows of the table in `mapear_canais` and the check in `medir_opus`, so the table is
// never indexed past its end.
constexpr int MAXIMO_CANAIS = 8;

struct FecharOpus {
    void operator()(OggOpusFile* f) const { op_free(f); }
};
struct FecharMedidor {
    void operator()(ebur128_state* e) const { ebur128_destroy(&e); }
};
using Opus = std::unique_ptr<OggOpusFile, FecharOpus>;
using Medidor = std::unique_ptr<ebur128_state, FecharMedidor>;

// opusfile always decodes at 48 kHz, so 48000 frames is one second of audio whatever the source
// rate was.
constexpr std::int64_t QUADROS_POR_JANELA = 48000; // 1 s
// -60 dBFS em média quadrática.
constexpr double LIMIAR_SILENCIO = 1e-6;
// The comparison in `fechar_trecho` is strict, so exactly eight full windows (8000 ms) are not
// enough; nine windows, or eight plus a partial final window, are.
constexpr std::int64_t SILENCIO_MINIMO_MS = 8000;
// When there are more stretches than this, `terminar` keeps only the longest.
constexpr std::size_t MAXIMO_SILENCIOS = 32;

// Soma dos quadrados em oito parciais float: o compilador vetoriza sem
// -ffast-math, e num bloco de no máximo 120 ms o float basta para o limiar.
double soma_quadrados(const float* amostras, std::size_t n) {
    // Eight independent accumulators break the dependency between iterations, which lets the loop
    // vectorize without reassociating floats.
    float parcial[8] = {};
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        for (int k = 0; k < 8; ++k) {
            parcial[k] += amostras[i + k] * amostras[i + k];
        }
    }
    double soma = 0.0;
    for (float p : parcial) {
        soma += p;
    }
    // The leftover samples past the last multiple of eight are added in double; for example, with
    // n = 19 the main loop covers 16 samples and this loop covers 3.
    for (; i < n; ++i) {
        soma += double(amostras[i]) * amostras[i];
    }
    return soma;
}

// Janelas de 1 s, uma média quadrática cada; as silenciosas seguidas viram
// trechos. Vai junto com a decodificação: nenhum passo a mais sobre o som.
class Silencios {
public:
    explicit Silencios(int canais) : canais_(canais) {}

    void acrescentar(const float* amostras, std::int64_t quadros) {
        while (quadros > 0) {
            // A block can cross a window boundary, so only the part that fills the current window
            // is taken. For example, with 46000 frames already in the window and a 5760-frame
            // block, 2000 frames close the window and the other 3760 open the next one.
            std::int64_t parte = std::min(quadros, QUADROS_POR_JANELA - na_janela_);
            // Samples are interleaved, so the float count is frames times channels.
            auto n = static_cast<std::size_t>(parte * canais_);
            soma_ += soma_quadrados(amostras, n);
            amostras += n;
            quadros -= parte;
            na_janela_ += parte;
            if (na_janela_ == QUADROS_POR_JANELA) {
                fechar_janela();
            }
        }
    }

    // A janela parcial do fim conta pelo próprio tamanho.
    std::vector<Silencio> terminar() {
        // Without this, the last part of the track would never be judged, and a silence running to
        // the end would not be closed.
        if (na_janela_ > 0) {
            fechar_janela();
        }
        fechar_trecho();
        if (trechos_.size() > MAXIMO_SILENCIOS) {
            // `stable_sort` by descending length keeps the earlier stretch among equal lengths,
            // and the second sort restores time order after the cut.
            std::stable_sort(trechos_.begin(), trechos_.end(), [](const auto& a, const auto& b) {
                return a.fim_ms - a.inicio_ms > b.fim_ms - b.inicio_ms;
            });
            trechos_.resize(MAXIMO_SILENCIOS);
            std::sort(trechos_.begin(), trechos_.end(),
                      [](const auto& a, const auto& b) { return a.inicio_ms < b.inicio_ms; });
        }
        // The list is moved out, so this is meant to be called once, at the end.
        return std::move(trechos_);
    }

private:
    // Integer division truncates: 47 frames give 0 ms.
    static std::int64_t em_ms(std::int64_t quadros) { return quadros / 48; }

    void fechar_janela() {
        // Comparing the sum with threshold times sample count is the same as comparing the mean
        // square with 1e-6, with no division, and it also holds for a short final window.
        bool silenciosa = soma_ < LIMIAR_SILENCIO * static_cast<double>(na_janela_ * canais_);
        if (silenciosa && inicio_trecho_ < 0) {
            // A stretch starts at the first frame of its first silent window, and the silent
            // windows after it only extend it.
            inicio_trecho_ = quadro_;
        } else if (!silenciosa) {
            fechar_trecho();
        }
        // `quadro_` moves to the start of the next window only after the decision, so a stretch
        // closed by a loud window ends where that loud window begins.
        quadro_ += na_janela_;
        na_janela_ = 0;
        soma_ = 0.0;
    }

    void fechar_trecho() {
        // Length is measured on truncated milliseconds. For example, a start at frame 0 and an end
        // at frame 432000 give 9000 ms, which is above 8000 and is kept.
        if (inicio_trecho_ >= 0 && em_ms(quadro_) - em_ms(inicio_trecho_) > SILENCIO_MINIMO_MS) {
            trechos_.push_back({em_ms(inicio_trecho_), em_ms(quadro_)});
        }
        inicio_trecho_ = -1;
    }

    int canais_;
    std::int64_t quadro_ = 0;    // início da janela aberta
    std::int64_t na_janela_ = 0; // quadros já somados nela
    double soma_ = 0.0;
    std::int64_t inicio_trecho_ = -1;
    std::vector<Silencio> trechos_;
};

// Known opusfile codes get a readable message, and any other code keeps its number in the text.
std::string texto_erro_opus(int codigo) {
    switch (codigo) {
    case OP_ENOTFORMAT:
        return "não é um arquivo Ogg Opus";
    case OP_EBADHEADER:
        return "cabeçalho Opus inválido";
    case OP_EVERSION:
        return "versão de Opus desconhecida";
    case OP_EBADLINK:
    case OP_EBADPACKET:
    case OP_EBADTIMESTAMP:
        return "fluxo Opus corrompido";
    case OP_EIMPL:
        return "recurso de Opus sem suporte";
    case OP_EFAULT:
        return "falta de memória ao decodificar";
    default:
        return "falha ao decodificar o Opus (" + std::to_string(codigo) + ")";
    }
}

// Mapa de canais da ordem Vorbis (a do Opus, família 1) para o medidor: o
// canal de graves não conta e os de trás pesam como surround.
void mapear_canais(ebur128_state* medidor, int canais) {
    if (canais < 3) {
        return; // mono e estéreo: o padrão da biblioteca já serve
    }
    // Rows are indexed by channel count; rows 0 to 2 stay empty because of the early return above.
    static const int ordem[MAXIMO_CANAIS + 1][MAXIMO_CANAIS] = {
        {},
        {},
        {},
        {EBUR128_LEFT, EBUR128_CENTER, EBUR128_RIGHT},
        {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND},
        {EBUR128_LEFT, EBUR128_CENTER, EBUR128_RIGHT, EBUR128_LEFT_SURROUND,
         EBUR128_RIGHT_SURROUND},
        {EBUR128_LEFT, EBUR128_CENTER, EBUR128_RIGHT, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND,
         EBUR128_UNUSED},
        {EBUR128_LEFT, EBUR128_CENTER, EBUR128_RIGHT, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND,
         EBUR128_CENTER, EBUR128_UNUSED},
        {EBUR128_LEFT, EBUR128_CENTER, EBUR128_RIGHT, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND,
         EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND, EBUR128_UNUSED},
    };
    for (int c = 0; c < canais; ++c) {
        ebur128_set_channel(medidor, static_cast<unsigned>(c), ordem[canais][c]);
    }
}

Resultado<double, std::string> pico_em_db(ebur128_state* medidor, int canais) {
    double maior = 0.0;
    for (int c = 0; c < canais; ++c) {
        double pico = 0.0;
        if (ebur128_true_peak(medidor, static_cast<unsigned>(c), &pico) != EBUR128_SUCCESS) {
            return falha(std::string("falha ao medir o pico"));
        }
        maior = std::max(maior, pico);
    }
    // For example, a largest linear peak of 0.5 gives about −6.02 dBTP; all-zero peaks give minus
    // infinity instead of a log of zero.
    return maior > 0.0 ? 20.0 * std::log10(maior) : -std::numeric_limits<double>::infinity();
}

} // namespace

Resultado<Medida, std::string> medir_opus(std::string_view bytes) {
    int erro = 0;
    // On failure `erro` receives the opusfile code and the pointer comes back null.
    Opus opus(
        op_open_memory(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &erro));
    if (!opus) {
        return falha(texto_erro_opus(erro));
    }
    // Link −1 means the current link, which before any read is the first one.
    const int canais = op_channel_count(opus.get(), -1);
    if (canais < 1 || canais > MAXIMO_CANAIS) {
        return falha(std::string("número de canais sem suporte"));
    }
    Medidor medidor(ebur128_init(static_cast<unsigned>(canais), 48000,
                                 EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK));
    if (!medidor) {
        return falha(std::string("falta de memória ao medir"));
    }
    mapear_canais(medidor.get(), canais);
    // opusfile takes the buffer size in floats for all channels, so this fits one largest packet
    // of `canais` channels.
    std::vector<float> amostras(static_cast<std::size_t>(QUADROS_POR_LEITURA) * canais);
    Silencios silencios(canais);
    for (;;) {
        // `elo` receives the link the returned samples belong to, which the channel check below
        // relies on.
        int elo = -1;
        int quadros =
            op_read_float(opus.get(), amostras.data(), static_cast<int>(amostras.size()), &elo);
        if (quadros == OP_HOLE) {
            continue; // um pedaço perdido no meio: segue com o resto
        }
        if (quadros < 0) {
            return falha(texto_erro_opus(quadros));
        }
        // Zero frames means end of stream.
        if (quadros == 0) {
            break;
        }
        if (op_channel_count(opus.get(), elo) != canais) {
            return falha(std::string("o número de canais muda no meio da faixa"));
        }
        if (ebur128_add_frames_float(medidor.get(), amostras.data(),
                                     static_cast<std::size_t>(quadros)) != EBUR128_SUCCESS) {
            return falha(std::string("falha ao medir a intensidade"));
        }
        silencios.acrescentar(amostras.data(), quadros);
    }
    double lufs = 0.0;
    // A track with no block above the gate reports minus infinity here, and `examinar` treats that
    // as silent.
    if (ebur128_loudness_global(medidor.get(), &lufs) != EBUR128_SUCCESS) {
        return falha(std::string("falha ao medir a intensidade"));
    }
    auto pico = pico_em_db(medidor.get(), canais);
    if (!pico) {
        return falha(pico.erro());
    }
    return Medida{lufs, pico.valor(), silencios.terminar()};
}

} // namespace zafo::intensidade

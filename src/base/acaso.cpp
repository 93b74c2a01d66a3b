/*
 * Fills a caller's buffer from OpenSSL's private random generator and returns false at the first
 * failed call.
 */
#include "base/acaso.hpp"

#include <algorithm>
#include <climits>
#include <openssl/rand.h>

namespace zafo {

bool bytes_aleatorios(std::uint8_t* destino, std::size_t n) {
    while (n > 0) {
        // RAND_priv_bytes takes an int length, so larger requests go in INT_MAX-sized pieces.
        std::size_t parte = std::min<std::size_t>(n, INT_MAX);
        if (RAND_priv_bytes(destino, static_cast<int>(parte)) != 1) {
            return false;
        }
        destino += parte;
        n -= parte;
    }
    return true;
}

} // namespace zafo

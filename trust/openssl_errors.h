#pragma once

#include <openssl/err.h>

namespace Velmora::Trust {

// Passes `result` on with this thread's OpenSSL error queue emptied. A failed check or a refused
// form leaves its reasons there, where the next TLS call on the thread would take them for its
// own, so every entry point of the trust code returns through this.
template <typename Result>
Result WithOpenSslErrorsCleared(Result result) {
    ERR_clear_error();
    return result;
}

}  // namespace Velmora::Trust

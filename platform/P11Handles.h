#pragma once
#include "platform/CHandle.h"

#include <libp11.h>
#include <openssl/ui.h>

using TUiMethodHandle = TCHandle<UI_METHOD, UI_destroy_method>;

// xmlsec 1.2.37 takes an RSA key for a private one only when it shows a private exponent, which a
// token key never does. This gives libp11's key a placeholder exponent that no calculation reads:
// the key keeps libp11's own RSA method, so every private operation still goes to the token.
// A software key without its exponent is refused (false): it could not sign at all.
[[nodiscard]] bool PrepareTokenKeyForXmlSec(EVP_PKEY* key);

// Empties this thread's OpenSSL error queue and tells whether a token (PKCS#11) error was in it.
[[nodiscard]] bool DrainTokenErrors();

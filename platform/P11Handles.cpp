/*
 * Adapts an RSA private key held by libp11 so that xmlsec accepts it, and drains the thread's
 * OpenSSL error queue while noting whether any entry came from the PKCS#11 library.
 */
#include "platform/P11Handles.h"

#include "platform/OpenSslHandles.h"

#include <openssl/err.h>
#include <openssl/rsa.h>

// The legacy RSA calls are the only way to reach libp11's key object in OpenSSL 3.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {
struct TRsaFree
{
    void operator()(RSA* p) const noexcept { RSA_free(p); }
};
}  // namespace

bool PrepareTokenKeyForXmlSec(EVP_PKEY* key)
{
    // A null key, a non-RSA key or a provider-backed key is returned as fine without being
    // touched.
    if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA || EVP_PKEY_get0_provider(key) != nullptr)
        return true;
    std::unique_ptr<RSA, TRsaFree> rsa(EVP_PKEY_get1_RSA(key));
    if (!rsa)
        return true;
    // A key that already has a private exponent, whether a software key or one prepared earlier,
    // is left unchanged.
    if (RSA_get0_d(rsa.get()) != nullptr)
        return true;
    // No exponent under OpenSSL's built-in RSA method means a software key that cannot sign.
    if (RSA_get_method(rsa.get()) == RSA_PKCS1_OpenSSL())
        return false;
    TBignumHandle placeholder(BN_new());
    if (!placeholder || BN_set_word(placeholder.get(), 1) != 1)
        return false;
    // Passing nullptr for n and e keeps the key's modulus and public exponent; only d is set, to
    // the value 1.
    if (RSA_set0_key(rsa.get(), nullptr, nullptr, placeholder.get()) != 1)
        return false;
    (void)placeholder.release();  // the RSA object owns it now
    return true;
}

#pragma GCC diagnostic pop

bool DrainTokenErrors()
{
    bool found = false;
    while (const unsigned long error = ERR_get_error())
        found = found || ERR_GET_LIB(error) == ERR_get_CKR_code();
    return found;
}

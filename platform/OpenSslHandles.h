#pragma once
#include "platform/CHandle.h"

#include <QString>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

using TBioHandle = TCHandle<BIO, BIO_free_all>;
using TBignumHandle = TCHandle<BIGNUM, BN_free>;
using TEvpPkeyHandle = TCHandle<EVP_PKEY, EVP_PKEY_free>;
using TEvpPkeyCtxHandle = TCHandle<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using TEvpCipherCtxHandle = TCHandle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using TEvpMdCtxHandle = TCHandle<EVP_MD_CTX, EVP_MD_CTX_free>;
using TX509Handle = TCHandle<X509, X509_free>;
using TX509NameHandle = TCHandle<X509_NAME, X509_NAME_free>;
using TX509CrlHandle = TCHandle<X509_CRL, X509_CRL_free>;
using TX509StoreHandle = TCHandle<X509_STORE, X509_STORE_free>;
using TX509StoreCtxHandle = TCHandle<X509_STORE_CTX, X509_STORE_CTX_free>;
using TX509ExtensionHandle = TCHandle<X509_EXTENSION, X509_EXTENSION_free>;
using TPkcs12Handle = TCHandle<PKCS12, PKCS12_free>;
using TOcspRequestHandle = TCHandle<OCSP_REQUEST, OCSP_REQUEST_free>;
using TOcspResponseHandle = TCHandle<OCSP_RESPONSE, OCSP_RESPONSE_free>;
using TOcspBasicRespHandle = TCHandle<OCSP_BASICRESP, OCSP_BASICRESP_free>;
using TOcspCertIdHandle = TCHandle<OCSP_CERTID, OCSP_CERTID_free>;
using TAsn1IntegerHandle = TCHandle<ASN1_INTEGER, ASN1_INTEGER_free>;
using TAsn1TimeHandle = TCHandle<ASN1_TIME, ASN1_TIME_free>;

// sk_X509_pop_free is a macro: the stack frees its certificates too.
struct TX509StackFree
{
    void operator()(STACK_OF(X509) * p) const noexcept { sk_X509_pop_free(p, X509_free); }
};
using TX509StackHandle = std::unique_ptr<STACK_OF(X509), TX509StackFree>;

// OPENSSL_free is a macro: it gets a named deleter.
struct TOpenSslFree
{
    void operator()(void* p) const noexcept { OPENSSL_free(p); }
};
template <class T>
using TOpenSslBuffer = std::unique_ptr<T, TOpenSslFree>;

// Drains OpenSSL's error queue of this thread into one text (empty when the queue is empty), so a
// later failure is not reported with an earlier one's reason.
[[nodiscard]] QString OpenSslErrorText();

#pragma once
#include "platform/CHandle.h"

#include <QString>
#include <libxml/tree.h>
#include <xmlsec/keys.h>
#include <xmlsec/keysmngr.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>

using TXmlSecDSigCtxHandle = TCHandle<xmlSecDSigCtx, xmlSecDSigCtxDestroy>;
using TXmlSecKeyHandle = TCHandle<xmlSecKey, xmlSecKeyDestroy>;
using TXmlSecKeyDataHandle = TCHandle<xmlSecKeyData, xmlSecKeyDataDestroy>;
using TXmlSecKeysMngrHandle = TCHandle<xmlSecKeysMngr, xmlSecKeysMngrDestroy>;

// xmlsec and its OpenSSL backend are set up once for the whole process and stay so until it ends;
// every user calls this first. Throws when the installed library does not fit the headers.
void EnsureXmlSecInitialized();

// Hands back, and forgets, what xmlsec reported on this thread since the last call, so a failure
// carries the library's own reason instead of a bare "failed".
[[nodiscard]] QString TakeXmlSecErrors();

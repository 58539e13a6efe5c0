/*
 * Signs XML documents with an enveloped XMLDSig signature that carries XAdES qualifying
 * properties, using one certificate picked from a named certificate store, and also lists and
 * validates that store's certificates. TKLCert holds the selection as two parallel lists, the
 * store entry and a parsed X509 copy, which SelectCert fills by index or by SHA-1 hash; its
 * accessors go through Checked and demand exactly one selected certificate. TKLSigner owns a
 * TKLCert and a clock. SignDocJPK checks the selection and hands the entry, certificate and time
 * to SignEnveloped, which parses the input, builds the signature template and properties, lays it
 * out, signs through the loaded key, verifies its own result, rewraps the base64 texts and
 * serialises. ValidateChain builds an OpenSSL store from the ROOT and CA stores and gathers every
 * verification error into reason flags rather than stopping at the first.
 */
#include "jpk/JPKXadES.h"

#include "foundation/KalderBaseXml.h"
#include "foundation/KalderFunParms.h"
#include "foundation/LibXmlHandles.h"
#include "jpk/CustomTransports.h"
#include "platform/OpenSslHandles.h"
#include "platform/P11Handles.h"
#include "platform/XmlSecHandles.h"

#include <QBuffer>
#include <QDir>
#include <QLocale>
#include <QRegularExpression>
#include <climits>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <xmlsec/crypto.h>
#include <xmlsec/openssl/evp.h>
#include <xmlsec/openssl/x509.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmltree.h>

namespace {

// Applied with the Polish locale in FieldsOf to the certificate validity times in listings.
const char* const cDateTimeFormat = "dd.MM.yyyy HH:mm:ss";
// Bound to the prefix "xades" on QualifyingProperties, and every property element below it is
// created in this namespace.
const xmlChar* const cXadesNs = BAD_CAST "http://uri.etsi.org/01903/v1.3.2#";
// Written as the Type of the second Reference so a verifier knows that reference targets
// SignedProperties.
const xmlChar* const cSignedPropertiesType = BAD_CAST "http://uri.etsi.org/01903#SignedProperties";
// Written as the text of CommitmentTypeId/Identifier inside CommitmentTypeIndication.
const xmlChar* const cProofOfApproval = BAD_CAST "http://uri.etsi.org/01903/v1.2.2#ProofOfApproval";
// Shared by the throw inside the signing callable and both catch handlers in SignDocJPK, which map
// this exact text, compared case-insensitively, to srF2AKC; changing it changes both sides at
// once.
const QString cKeyContextFailure = QStringLiteral("Signing failed: Failed to acquire key context");

// Every signature carries the same identifiers: prefix followed by suffix.
const char* const cSignatureId = "Signature-sid-0001";
const char* const cSignedInfoId = "SignedInfo-siid-0001";
const char* const cSignatureValueId = "SignatureValue-svid-0001";
const char* const cKeyInfoId = "KeyInfo-kiid-0001";
const char* const cDataReferenceId = "Reference1-drid-0001";
const char* const cPropertiesReferenceId = "SignedProperties-Reference-sprid-0001";
const char* const cQualifyingPropertiesId = "QualifyingProperties-qpid-0001";
// The two cross-references must stay in step: the second Reference's URI is "#" plus
// cSignedPropertiesId, and QualifyingProperties' Target is "#" plus cSignatureId.
const char* const cSignedPropertiesId = "SignedProperties-spid-0001";
const char* const cSignedSignaturePropertiesId = "SignedSignatureProperties-sspid-0001";
const char* const cUnsignedPropertiesId = "UnsignedProperties-upid-0001";

// d2i_X509 advances a separate pointer, leaving the array untouched; malformed bytes give an empty
// handle, which every caller tests before use.
TX509Handle X509FromDer(const QByteArray& der)
{
    const auto* in = reinterpret_cast<const unsigned char*>(der.constData());
    return TX509Handle(d2i_X509(nullptr, &in, long(der.size())));
}

// The search starts at -1, so only the first entry with this NID is read and any repeats are
// ignored. An absent entry or a failed UTF-8 conversion both give an empty string, so a caller
// cannot tell them apart.
QString NameEntry(const X509_NAME* name, int nid)
{
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0)
        return QString();
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0)
        return QString();
    const TOpenSslBuffer<unsigned char> owner(utf8);
    return QString::fromUtf8(reinterpret_cast<const char*>(utf8), length);
}

QDateTime AsnTimeToDateTime(const ASN1_TIME* time)
{
    struct tm parts = {};
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1)
        return QDateTime();
    // struct tm counts years from 1900 and months from 0, so tm_year 100 and tm_mon 0 become year
    // 2000, month 1.
    const QDate date(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
    const QTime clock(parts.tm_hour, parts.tm_min, parts.tm_sec);
    // ASN.1 times are read as UTC and then shown in local time; a null or unparsable time gives an
    // invalid QDateTime.
    return QDateTime(date, clock, Qt::UTC).toLocalTime();
}

// Throws rather than returning empty. The length depends on md: 20 bytes for SHA-1, 32 for
// SHA-256.
QByteArray Digest(const QByteArray& data, const EVP_MD* md)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.constData(), std::size_t(data.size()), out, &length, md, nullptr) != 1)
        throw Exception(QStringLiteral("Nie udało się obliczyć skrótu: ") + OpenSslErrorText());
    return QByteArray(reinterpret_cast<const char*>(out), int(length));
}

QString HashText(const QByteArray& der)
{
    // A certificate's identity in listings and in selection by hash: SHA-1 of the DER, as 40
    // lowercase hex digits, because toHex writes lowercase.
    return QString::fromLatin1(Digest(der, EVP_sha1()).toHex());
}


// A hash the user typed or a setting holds: 40 hexadecimal digits in either case, nothing else.
QString NormalisedHash(const QString& hash)
{
    // For example, 40 uppercase hex digits come back lowercased and so match HashText. A string of
    // 39 or 41 characters, or one holding any non-hex character, gives an empty result, which
    // PositionOfHash treats as no match.
    if (hash.size() != 40)
        return QString();
    for (const QChar c : hash)
        if (!isxdigit(c.toLatin1()) || c.unicode() > 127)
            return QString();
    return hash.toLower();
}

// A linear search that rehashes each entry's DER. When a store holds the same certificate twice,
// the first position wins; it returns -1 both for a malformed hash and for no match.
qsizetype PositionOfHash(const QList<TCertEntry>& entries, const QString& hash)
{
    const QString wanted = NormalisedHash(hash);
    if (wanted.isEmpty())
        return -1;
    for (qsizetype i = 0; i < entries.size(); ++i)
        if (HashText(entries.at(i).Der) == wanted)
            return i;
    return -1;
}

// The embedded root of a self-signed certificate is its own issuer and its signature checks out
// with its own key.
bool IsSelfIssued(X509* cert)
{
    // Compares names only. A certificate whose subject equals its issuer goes down the self-signed
    // branch of ValidateChain even if another key signed it; that branch's own signature check
    // then flags it.
    return X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)) == 0;
}

// Reaches the verify callback through the store context's app data; it lives on ValidateChain's
// stack for the whole of X509_verify_cert.
struct TValidationState
{
    TSBCertificateValidityReason Reasons;
};

// Turns one OpenSSL verify code into a reason flag: X509_V_OK gives the empty set, and any code
// not listed becomes vrFailure. The several trust-anchor codes all collapse into vrUnknownCA,
// which ValidateChain treats specially.
TSBCertificateValidityReason ReasonOf(int error)
{
    switch (error) {
    case X509_V_OK:
        return {};
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return vrExpired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return vrNotYetValid;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        return vrUnknownCA;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
        return vrInvalidSignature;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
        return vrCAUnauthorized;
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
    case X509_V_ERR_INVALID_PURPOSE:
        return vrNoKeyUsage;
    case X509_V_ERR_CERT_REVOKED:
        return vrRevoked;
    case X509_V_ERR_CA_MD_TOO_WEAK:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
    case X509_V_ERR_EE_KEY_TOO_SMALL:
        return vrWeakAlgorithm;
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
        return vrBadData;
    default:
        return vrFailure;
    }
}

// Because it always returns 1, X509_verify_cert's own result says nothing about validity and is
// discarded. Flags are ORed across every certificate in the path, so an expired intermediate also
// shows as vrExpired.
int CollectVerifyError(int ok, X509_STORE_CTX* context)
{
    if (ok == 0) {
        auto* state = static_cast<TValidationState*>(X509_STORE_CTX_get_app_data(context));
        state->Reasons |= ReasonOf(X509_STORE_CTX_get_error(context));
    }
    // Keep going: every reason is wanted, not only the first.
    return 1;
}

// The reasons passed in are ORed into, not replaced; the caller clears them first.
TSBCertificateValidity ValidateChain(X509* cert, TSBCertificateValidityReason& reasons)
{
    if (IsSelfIssued(cert)) {
        // Taken as its own trust anchor, but its period and signature still count.
        TEvpPkeyHandle key(X509_get_pubkey(cert));
        if (!key || X509_verify(cert, key.get()) != 1)
            reasons |= vrInvalidSignature;
        // X509_cmp_current_time gives 1 for a time after now, -1 for one before, and 0 when the
        // field cannot be read. notBefore at 0 or above therefore counts as not yet valid, and
        // notAfter at 0 or below as expired, so an unreadable field is flagged in both cases.
        if (X509_cmp_current_time(X509_get0_notBefore(cert)) >= 0)
            reasons |= vrNotYetValid;
        if (X509_cmp_current_time(X509_get0_notAfter(cert)) <= 0)
            reasons |= vrExpired;
        // Clears errors left by these checks so they do not surface in a later OpenSslErrorText.
        ERR_clear_error();
        return reasons ? cvInvalid : cvSelfSigned;
    }
    TX509StoreHandle trusted(X509_STORE_new());
    TX509StackHandle intermediates(sk_X509_new_null());
    if (!trusted || !intermediates)
        return cvStorageError;
    // ROOT entries become trust anchors; entries that fail to decode are skipped without notice.
    const QList<TCertEntry> roots = TCertStore::Certificates(QStringLiteral("ROOT"));
    for (const TCertEntry& root : roots)
        if (TX509Handle rootCert = X509FromDer(root.Der))
            X509_STORE_add_cert(trusted.get(), rootCert.get());
    // Adds OpenSSL's default trust locations as well, so a root absent from the ROOT store can
    // still anchor the chain.
    X509_STORE_set_default_paths(trusted.get());
    const QList<TCertEntry> cas = TCertStore::Certificates(QStringLiteral("CA"));
    for (const TCertEntry& ca : cas)
        if (TX509Handle caCert = X509FromDer(ca.Der); caCert && sk_X509_push(intermediates.get(), caCert.get()) > 0)
            (void)caCert.release();  // the stack owns it now
    ERR_clear_error();

    TX509StoreCtxHandle context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), trusted.get(), cert, intermediates.get()) != 1)
        return cvStorageError;
    TValidationState state;
    // The app data must be set before verification starts, because the callback dereferences it on
    // the first error.
    X509_STORE_CTX_set_app_data(context.get(), &state);
    X509_STORE_CTX_set_verify_cb(context.get(), CollectVerifyError);
    (void)X509_verify_cert(context.get());
    ERR_clear_error();
    reasons |= state.Reasons;
    if (!reasons)
        return cvOk;
    // For example, flags of only vrUnknownCA give cvChainUnvalidated, while vrUnknownCA together
    // with vrExpired give cvInvalid.
    return reasons == TSBCertificateValidityReason(vrUnknownCA) ? cvChainUnvalidated : cvInvalid;
}

// The text goes in as content, which libxml escapes; an empty text leaves the element without
// content.
xmlNodePtr AddChild(xmlNodePtr parent, xmlNsPtr ns, const char* name, const QString& text = QString())
{
    xmlNodePtr node = xmlNewChild(parent, ns, BAD_CAST name, nullptr);
    if (node == nullptr)
        throw Exception(QStringLiteral("Brak pamięci na podpis."));
    if (!text.isEmpty())
        xmlNodeAddContent(node, BAD_CAST text.toUtf8().constData());
    return node;
}

// Also throws for a null node, so an xmlSecFindChild lookup that misses is reported as a template
// error.
void SetAttribute(xmlNodePtr node, const char* name, const char* value)
{
    if (node == nullptr || xmlSetProp(node, BAD_CAST name, BAD_CAST value) == nullptr)
        throw Exception(QStringLiteral("Nie udało się zbudować szablonu podpisu: ") + TakeXmlSecErrors());
}

// Only element children count; an element holding just text is a leaf for LayOut.
bool HasElementChild(xmlNodePtr node)
{
    for (xmlNodePtr child = node->children; child != nullptr; child = child->next)
        if (child->type == XML_ELEMENT_NODE)
            return true;
    return false;
}

// The signature's own layout: each element on its own line, indented by tabs after its depth
// below the document's root, so the signed document reads the same wherever it was made.
void LayOut(xmlNodePtr element, int level)
{
    // Level 1 gives a bare newline and level 3 gives a newline plus two tabs. Because this runs
    // before signing, these text nodes lie inside the signed content.
    if (xmlNodePtr before = xmlNewText(BAD_CAST(QByteArray("\n") + QByteArray(level - 1, '\t')).constData()))
        xmlAddPrevSibling(element, before);
    // A leaf's content is left alone; it gets only the line break in front of it.
    if (!HasElementChild(element))
        return;
    // Existing blank text is removed first so that old whitespace does not stack up with the new
    // indentation.
    for (xmlNodePtr child = element->children; child != nullptr;) {
        xmlNodePtr next = child->next;
        if (child->type == XML_TEXT_NODE && xmlIsBlankNode(child)) {
            xmlUnlinkNode(child);
            xmlFreeNode(child);
        }
        child = next;
    }
    // The children are collected before recursing, because each recursive call inserts text
    // siblings into this child list.
    QList<xmlNodePtr> children;
    for (xmlNodePtr child = element->children; child != nullptr; child = child->next)
        if (child->type == XML_ELEMENT_NODE)
            children << child;
    for (xmlNodePtr child : std::as_const(children))
        LayOut(child, level + 1);
    // The closing break uses the element's own depth. For example, Signature at level 1 ends with
    // "\n", putting its end tag at the start of a line, while its children sit one tab in.
    xmlAddChild(element, xmlNewText(BAD_CAST(QByteArray("\n") + QByteArray(level - 1, '\t')).constData()));
}

// elementLevel is the element's depth as LayOut counts it; one more is passed on, so the closing
// tab count matches. SignatureValue at 2 ends with one tab, and X509Certificate at 4 ends with
// three, the same tabs LayOut put before each element.
void ReformatBase64(xmlNodePtr element, int elementLevel)
{
    if (element == nullptr)
        return;
    const TXmlCharHandle content(xmlNodeGetContent(element));
    if (!content)
        return;
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(content.get()));
    // All whitespace is stripped first, so any wrapping xmlsec wrote does not survive into the new
    // lines.
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    const QByteArray formatted = FormatSignatureBase64(text, elementLevel + 1).toUtf8();
    // Clearing and then appending replaces the old text entirely.
    xmlNodeSetContent(element, nullptr);
    xmlNodeAddContent(element, BAD_CAST formatted.constData());
}

// Issuer in RFC 2253 form, most specific component first, as IssuerSerial carries it. The memory
// BIO is not NUL-terminated, so the length comes from BIO_get_mem_data.
QString IssuerNameText(X509* cert)
{
    TBioHandle bio(BIO_new(BIO_s_mem()));
    if (!bio || X509_NAME_print_ex(bio.get(), X509_get_issuer_name(cert), 0, XN_FLAG_RFC2253) < 0)
        throw Exception(QStringLiteral("Nie można odczytać wystawcy certyfikatu: ") + OpenSslErrorText());
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return QString::fromUtf8(data, int(length));
}

// Decimal, because IssuerSerial holds the serial as an integer; SerialText's hex byte form serves
// listings only.
QString SerialDecimal(X509* cert)
{
    TBignumHandle serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr));
    if (!serial)
        throw Exception(QStringLiteral("Nie można odczytać numeru seryjnego certyfikatu."));
    const TOpenSslBuffer<char> text(BN_bn2dec(serial.get()));
    if (!text)
        throw Exception(QStringLiteral("Nie można odczytać numeru seryjnego certyfikatu."));
    return QString::fromLatin1(text.get());
}

// Builds QualifyingProperties inside the signature's Object. SignedProperties must exist and have
// its Id registered before signing, since the second Reference resolves to it.
void BuildQualifyingProperties(xmlNodePtr object, xmlNsPtr dsNs, X509* cert, const QByteArray& certDer,
                               const QDateTime& signingTime, xmlDocPtr doc)
{
    xmlNodePtr qualifying = xmlNewChild(object, nullptr, BAD_CAST "QualifyingProperties", nullptr);
    if (qualifying == nullptr)
        throw Exception(QStringLiteral("Brak pamięci na podpis."));
    // Declared on QualifyingProperties, so every descendant shares this one namespace declaration.
    xmlNsPtr xades = xmlNewNs(qualifying, cXadesNs, BAD_CAST "xades");
    xmlSetNs(qualifying, xades);
    SetAttribute(qualifying, "Id", cQualifyingPropertiesId);
    SetAttribute(qualifying, "Target", (QByteArray("#") + cSignatureId).constData());

    xmlNodePtr signedProps = AddChild(qualifying, xades, "SignedProperties");
    SetAttribute(signedProps, "Id", cSignedPropertiesId);
    // The second reference points at this Id; libxml2 knows Id attributes only when told.
    if (xmlAddID(nullptr, doc, BAD_CAST cSignedPropertiesId, xmlHasProp(signedProps, BAD_CAST "Id")) == nullptr)
        throw Exception(QStringLiteral("Nie udało się zarejestrować identyfikatora podpisu."));

    xmlNodePtr signatureProps = AddChild(signedProps, xades, "SignedSignatureProperties");
    SetAttribute(signatureProps, "Id", cSignedSignaturePropertiesId);
    // The true offset from UTC: a local time labelled as UTC would move the signing by hours.
    const QDateTime local = signingTime.toOffsetFromUtc(signingTime.offsetFromUtc());
    // With a +02:00 offset, 10:00 is written as T10:00:00+02:00 rather than with a Z.
    AddChild(signatureProps, xades, "SigningTime", local.toString(Qt::ISODate));
    xmlNodePtr signingCert = AddChild(signatureProps, xades, "SigningCertificate");
    xmlNodePtr certNode = AddChild(signingCert, xades, "Cert");
    xmlNodePtr certDigest = AddChild(certNode, xades, "CertDigest");
    xmlNodePtr digestMethod = AddChild(certDigest, dsNs, "DigestMethod");
    SetAttribute(digestMethod, "Algorithm", reinterpret_cast<const char*>(xmlSecHrefSha256));
    // SHA-256 of the signing certificate's DER, base64-encoded; a verifier compares it with the
    // certificate carried in KeyInfo.
    AddChild(certDigest, dsNs, "DigestValue", QString::fromLatin1(Digest(certDer, EVP_sha256()).toBase64()));
    xmlNodePtr issuerSerial = AddChild(certNode, xades, "IssuerSerial");
    AddChild(issuerSerial, dsNs, "X509IssuerName", IssuerNameText(cert));
    AddChild(issuerSerial, dsNs, "X509SerialNumber", SerialDecimal(cert));

    xmlNodePtr dataProps = AddChild(signedProps, xades, "SignedDataObjectProperties");
    xmlNodePtr commitment = AddChild(dataProps, xades, "CommitmentTypeIndication");
    xmlNodePtr commitmentId = AddChild(commitment, xades, "CommitmentTypeId");
    AddChild(commitmentId, xades, "Identifier", QString::fromLatin1(reinterpret_cast<const char*>(cProofOfApproval)));
    // The schema wants the indication to say what it covers: everything signed.
    AddChild(commitment, xades, "AllSignedDataObjects");

    // Created with only its Id and left empty.
    xmlNodePtr unsignedProps = AddChild(qualifying, xades, "UnsignedProperties");
    SetAttribute(unsignedProps, "Id", cUnsignedPropertiesId);
}

// xmlSecOpenSSLEvpKeyAdopt takes over one reference to pkey, so an extra reference is taken first
// and the caller keeps its own. Without withCertificate the key holds no X509 data, which is how
// the verification key is built.
TXmlSecKeyHandle XmlSecKeyOf(EVP_PKEY* pkey, X509* cert, bool withCertificate)
{
    if (EVP_PKEY_up_ref(pkey) != 1)
        throw Exception(QStringLiteral("Nie można użyć klucza: ") + OpenSslErrorText());
    TXmlSecKeyDataHandle value(xmlSecOpenSSLEvpKeyAdopt(pkey));
    if (!value) {
        // Drops the reference taken above, since adoption failed and nothing else will free it.
        EVP_PKEY_free(pkey);
        throw Exception(QStringLiteral("Nie można użyć klucza: ") + TakeXmlSecErrors());
    }
    TXmlSecKeyHandle key(xmlSecKeyCreate());
    if (!key || xmlSecKeySetValue(key.get(), value.get()) < 0)
        throw Exception(QStringLiteral("Nie można użyć klucza: ") + TakeXmlSecErrors());
    (void)value.release();  // the key owns its value now
    if (!withCertificate)
        return key;
    xmlSecKeyDataPtr x509 = xmlSecKeyEnsureData(key.get(), xmlSecOpenSSLKeyDataX509Id);
    if (x509 == nullptr)
        throw Exception(QStringLiteral("Nie można użyć certyfikatu: ") + TakeXmlSecErrors());
    // The key certificate identifies the key; the plain one is what KeyInfo writes out.
    for (const bool keyCert : {true, false}) {
        // Each adoption takes ownership of what it is given, so each one gets its own copy;
        // release only follows a successful adopt.
        TX509Handle copy(X509_dup(cert));
        if (!copy)
            throw Exception(QStringLiteral("Brak pamięci na certyfikat."));
        const int adopted = keyCert ? xmlSecOpenSSLKeyDataX509AdoptKeyCert(x509, copy.get())
                                    : xmlSecOpenSSLKeyDataX509AdoptCert(x509, copy.get());
        if (adopted < 0)
            throw Exception(QStringLiteral("Nie można użyć certyfikatu: ") + TakeXmlSecErrors());
        (void)copy.release();
    }
    return key;
}

// Everything one signing touches, shared with the thread that may run it: a token that hangs
// keeps it alive after we stopped waiting.
struct TSignJob
{
    TXmlDocHandle Doc;
    // Points into Doc and lives only as long as Doc does.
    xmlNodePtr Signature = nullptr;
    TXmlSecDSigCtxHandle Context;
    // Loaded only just before signing and reset right after it.
    std::shared_ptr<TCertKey> Key;
};

QByteArray SignEnveloped(const QByteArray& input, const TCertEntry& entry, X509* cert, const QDateTime& signingTime)
{
    EnsureXmlSecInitialized();
    (void)TakeXmlSecErrors();
    // libxml works with int sizes, so larger input is refused before parsing.
    if (input.size() > INT_MAX)
        throw Exception(QStringLiteral("Dokument jest za duży do podpisania."));
    auto job = std::make_shared<TSignJob>();
    {
        // Parsed by the program's one reader of outside XML: no network, no entities.
        QBuffer buffer;
        buffer.setData(input);
        buffer.open(QIODevice::ReadOnly);
        TKLBaseXml xml;
        try {
            xml.LoadFromStream(buffer, QStringLiteral("UTF-8"));
        } catch (const EKLXmlError& e) {
            throw Exception(QStringLiteral("Dokument nie jest poprawnym XML: ") + e.Message());
        }
        // The parsed tree moves into the job, which owns it from here on.
        job->Doc = xml.TakeIntf();
    }
    xmlDocPtr doc = job->Doc.get();
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (root == nullptr)
        throw Exception(QStringLiteral("Dokument nie ma elementu głównego."));

    // Inclusive C14N canonicalises SignedInfo and RSA-SHA256 signs it; elements get the "ds"
    // prefix.
    xmlNodePtr signature = xmlSecTmplSignatureCreateNsPref(doc, xmlSecTransformInclC14NId, xmlSecTransformRsaSha256Id,
                                                           BAD_CAST cSignatureId, BAD_CAST "ds");
    if (signature == nullptr)
        throw Exception(QStringLiteral("Nie udało się zbudować szablonu podpisu: ") + TakeXmlSecErrors());
    // The signature goes last inside the root, ahead of the whitespace that closed the root.
    if (root->last != nullptr && root->last->type == XML_TEXT_NODE && xmlIsBlankNode(root->last))
        xmlAddPrevSibling(root->last, signature);
    else
        xmlAddChild(root, signature);
    job->Signature = signature;

    // Each Id set here matches the constants above; SetAttribute throws if the template lacks the
    // node.
    SetAttribute(xmlSecFindChild(signature, xmlSecNodeSignedInfo, xmlSecDSigNs), "Id", cSignedInfoId);
    // The empty URI takes the whole document. The XPath transform cuts the Signature element out,
    // so inserting it and filling it in does not change this digest.
    xmlNodePtr dataRef = xmlSecTmplSignatureAddReference(signature, xmlSecTransformSha256Id, BAD_CAST cDataReferenceId,
                                                         BAD_CAST "", nullptr);
    xmlNodePtr xpath = dataRef ? xmlSecTmplReferenceAddTransform(dataRef, xmlSecTransformXPathId) : nullptr;
    const xmlChar* namespaces[] = {BAD_CAST "ds", xmlSecDSigNs, nullptr};
    if (xpath == nullptr
        || xmlSecTmplTransformAddXPath(xpath, BAD_CAST "not(ancestor-or-self::ds:Signature)", namespaces) < 0)
        throw Exception(QStringLiteral("Nie udało się zbudować szablonu podpisu: ") + TakeXmlSecErrors());
    // The second reference covers SignedProperties through its registered Id, canonicalised by
    // inclusive C14N.
    xmlNodePtr propsRef = xmlSecTmplSignatureAddReference(signature, xmlSecTransformSha256Id, BAD_CAST cPropertiesReferenceId,
                                                          BAD_CAST(QByteArray("#") + cSignedPropertiesId).constData(),
                                                          cSignedPropertiesType);
    if (propsRef == nullptr || xmlSecTmplReferenceAddTransform(propsRef, xmlSecTransformInclC14NId) == nullptr)
        throw Exception(QStringLiteral("Nie udało się zbudować szablonu podpisu: ") + TakeXmlSecErrors());
    SetAttribute(xmlSecFindChild(signature, xmlSecNodeSignatureValue, xmlSecDSigNs), "Id", cSignatureValueId);
    // An empty X509Certificate placeholder that xmlsec fills from the key's certificate during
    // signing.
    xmlNodePtr keyInfo = xmlSecTmplSignatureEnsureKeyInfo(signature, BAD_CAST cKeyInfoId);
    xmlNodePtr x509Data = keyInfo ? xmlSecTmplKeyInfoAddX509Data(keyInfo) : nullptr;
    if (x509Data == nullptr || xmlSecTmplX509DataAddCertificate(x509Data) == nullptr)
        throw Exception(QStringLiteral("Nie udało się zbudować szablonu podpisu: ") + TakeXmlSecErrors());
    xmlNodePtr object = xmlSecTmplSignatureAddObject(signature, nullptr, nullptr, nullptr);
    if (object == nullptr)
        throw Exception(QStringLiteral("Nie udało się zbudować szablonu podpisu: ") + TakeXmlSecErrors());
    BuildQualifyingProperties(object, signature->ns, cert, entry.Der, signingTime, doc);
    // Runs before signing, because this whitespace is inside the signed SignedInfo and properties
    // and any later change would break the digests.
    LayOut(signature, 1);

    // The private key exists only from here to the end of this signing.
    job->Key = TCertStore::LoadKey(entry);
    // job->Key still owns the private key after it is wrapped; XmlSecKeyOf takes its own
    // reference.
    TXmlSecKeyHandle key = XmlSecKeyOf(job->Key->Key(), cert, true);
    job->Context.reset(xmlSecDSigCtxCreate(nullptr));
    if (!job->Context)
        throw Exception(QStringLiteral("Nie udało się przygotować podpisu: ") + TakeXmlSecErrors());
    job->Context->signKey = key.release();  // the signature context frees the key from here on
    // The callable captures job by value, so the document, context and key stay alive as long as
    // it runs. Token errors are drained whether or not signing succeeded; a failure that coincides
    // with a token error becomes ECertKeyUnavailable, whose text SignDocJPK recognises.
    job->Key->Use([job] {
        ERR_clear_error();
        const int signedOk = xmlSecDSigCtxSign(job->Context.get(), job->Signature);
        const bool tokenFailed = DrainTokenErrors();
        if (signedOk < 0 || job->Context->status != xmlSecDSigStatusSucceeded) {
            if (tokenFailed)
                throw ECertKeyUnavailable(cKeyContextFailure);
            throw Exception(QStringLiteral("Złożenie podpisu nie powiodło się: ") + TakeXmlSecErrors());
        }
    });
    // The context frees the signing key it owns; resetting Key then drops the private key.
    job->Context.reset();
    job->Key.reset();

    // A check of our own before the document leaves: the signature must verify with the certificate.
    TEvpPkeyHandle publicKey(X509_get_pubkey(cert));
    if (!publicKey)
        throw Exception(QStringLiteral("Nie można odczytać klucza publicznego certyfikatu: ") + OpenSslErrorText());
    TXmlSecDSigCtxHandle verifier(xmlSecDSigCtxCreate(nullptr));
    if (!verifier)
        throw Exception(QStringLiteral("Nie udało się sprawdzić podpisu: ") + TakeXmlSecErrors());
    // Built without the certificate, so the check relies on this key alone and not on the
    // certificate data in KeyInfo.
    verifier->signKey = XmlSecKeyOf(publicKey.get(), cert, false).release();
    if (xmlSecDSigCtxVerify(verifier.get(), signature) < 0 || verifier->status != xmlSecDSigStatusSucceeded)
        throw Exception(QStringLiteral("Złożony podpis nie daje się zweryfikować certyfikatem: ") + TakeXmlSecErrors());
    verifier.reset();

    // Neither text is covered by the signature, so their line breaks are ours to choose.
    ReformatBase64(xmlSecFindChild(signature, xmlSecNodeSignatureValue, xmlSecDSigNs), 2);
    // X509Certificate sits at depth 4: Signature, KeyInfo, X509Data, X509Certificate.
    if (xmlNodePtr certNode = xmlSecFindChild(x509Data, xmlSecNodeX509Certificate, xmlSecDSigNs))
        ReformatBase64(certNode, 4);

    xmlChar* buffer = nullptr;
    int size = 0;
    // The output is UTF-8 and carries an XML declaration.
    xmlDocDumpMemoryEnc(doc, &buffer, &size, "UTF-8");
    const TXmlCharHandle owner(buffer);
    if (buffer == nullptr || size <= 0)
        throw Exception(QStringLiteral("Nie udało się zapisać podpisanego dokumentu."));
    // Leaves no OpenSSL errors queued for later calls once signing has succeeded.
    ERR_clear_error();
    return QByteArray(reinterpret_cast<const char*>(buffer), size);
}

}  // namespace

EKLCert_NoCertSelected::EKLCert_NoCertSelected()
    : Exception(QStringLiteral("Brak wczytanego certyfikatu w pamięci!"))
{
}

EKLCert_2ManyCertsSelected::EKLCert_2ManyCertsSelected()
    : Exception(QStringLiteral("Zbyt duża liczba certyfikatów w pamięci (>1)!"))
{
}

// The message names the store as the caller gave it, not the canonical spelling.
EKLCert_UnknownStore::EKLCert_UnknownStore(const QString& store)
    : Exception(QStringLiteral("Nie można odczytać certyfikatów z podanego magazynu (") + store
                + QStringLiteral("), ponieważ nie znajduje się on na liście dostępnych magazynów Windows."))
{
}

// Text of 64 characters or fewer comes back unchanged. For example, 100 characters at level 3 give
// "\n", 64 characters, "\n", the remaining 36, "\n", then one tab. Levels below 3 add no tabs.
QString FormatSignatureBase64(const QString& text, int level)
{
    if (text.size() <= 64)
        return text;
    QString result = QStringLiteral("\n");
    for (qsizetype at = 0; at < text.size(); at += 64)
        result += text.mid(at, 64) + QLatin1Char('\n');
    if (level >= 3)
        result += QString(level - 2, QLatin1Char('\t'));
    return result;
}

// The revocation transports are created here but are not used by the code in this file.
TKLCert::TKLCert()
    : fTransports(std::make_unique<TKLRevocationTransports>())
{
}

TKLCert::~TKLCert() = default;

// Both lists are cleared together; they are parallel and must stay the same length.
void TKLCert::ClearCert()
{
    fSelected.clear();
    fSelectedCerts.clear();
}

// A null list is ignored; otherwise it is replaced by the store names.
void TKLCert::GetWinStores(QStringList* pList) const
{
    if (pList == nullptr)
        return;
    pList->clear();
    *pList = TCertStore::StoreNames();
}

// A case-insensitive match that returns the list's own spelling, so "root" becomes "ROOT" when the
// list holds "ROOT". The result is false when nothing matches.
bool TKLCert::StoreCheck(const QString& Store, QString& canonical) const
{
    const QStringList names = TCertStore::StoreNames();
    for (const QString& name : names) {
        if (name.compare(Store, Qt::CaseInsensitive) == 0) {
            canonical = name;
            return true;
        }
    }
    return false;
}

// Returns -1 for an unknown store, a malformed hash or no match; otherwise the position that
// SelectCert by index accepts.
int TKLCert::GetCertIdx(const QString& CertHash, const QString& Store) const
{
    QString canonical;
    if (!StoreCheck(Store, canonical))
        return -1;
    return int(PositionOfHash(TCertStore::Certificates(canonical), CertHash));
}

// Replaces any earlier selection. An undecodable entry yields 1 with the reason in sExc. An
// independent X509 copy is stored and freed with X509_free, so it does not depend on entry.
quint8 TKLCert::SelectEntry(const TCertEntry& entry, QString& sExc)
{
    ClearCert();
    if (!fSelected.isEmpty())
        return 5;
    const TX509Handle cert = X509FromDer(entry.Der);
    if (!cert) {
        sExc = QStringLiteral("Nie można odczytać certyfikatu: ") + OpenSslErrorText();
        return 1;
    }
    fSelected << entry;
    fSelectedCerts << std::shared_ptr<X509>(X509_dup(cert.get()), X509_free);
    return fSelected.size() == 1 ? 0 : 6;
}

// Codes: 2 unknown store, 3 empty store, 4 position out of range, otherwise SelectEntry's code.
// Codes 2 to 4 return before SelectEntry and so leave the earlier selection in place, but
// fStoreName already names the new store. Exceptions clear the selection and return 1.
quint8 TKLCert::SelectFrom(const QString& Store, QString& sExc,
                           const std::function<qsizetype(const QList<TCertEntry>&)>& position)
{
    sExc.clear();
    try {
        QString canonical;
        if (!StoreCheck(Store, canonical))
            return 2;
        fStoreName = canonical;
        const QList<TCertEntry> entries = TCertStore::Certificates(canonical);
        if (entries.isEmpty())
            return 3;
        const qsizetype at = position(entries);
        if (at < 0 || at >= entries.size())
            return 4;
        const quint8 result = SelectEntry(entries.at(at), sExc);
        if (result == 1)
            ClearCert();
        return result;
    } catch (const std::exception& e) {
        ClearCert();
        sExc = QString::fromUtf8(e.what());
        return 1;
    }
}

quint8 TKLCert::SelectCert(int CertIdx, const QString& Store, QString& sExc)
{
    // The index is used as given; a negative or too-large value gives 4.
    return SelectFrom(Store, sExc, [CertIdx](const QList<TCertEntry>&) { return qsizetype(CertIdx); });
}

quint8 TKLCert::SelectCert(const QString& CertHash, const QString& Store, QString& sExc)
{
    // Capturing by reference holds because SelectFrom calls the lambda before it returns.
    return SelectFrom(Store, sExc, [&CertHash](const QList<TCertEntry>& entries) { return PositionOfHash(entries, CertHash); });
}

// Every accessor that needs the selected certificate passes through here: none selected throws
// EKLCert_NoCertSelected, and more than one throws EKLCert_2ManyCertsSelected.
X509* TKLCert::Checked() const
{
    if (fSelected.size() != 1) {
        if (!fSelected.isEmpty())
            throw EKLCert_2ManyCertsSelected();
        throw EKLCert_NoCertSelected();
    }
    return fSelectedCerts.first().get();
}

// Only enforces the single-selection rule; it shows nothing.
void TKLCert::ShowCert() const
{
    (void)Checked();
}

// Selection errors throw, as in Checked. An exception during validation reports cvInvalid, with
// ValidityReason holding whatever flags were set before it.
TSBCertificateValidity TKLCert::ValidateCert(TSBCertificateValidityReason& ValidityReason) const
{
    if (fSelected.isEmpty())
        throw EKLCert_NoCertSelected();
    if (fSelected.size() >= 2)
        throw EKLCert_2ManyCertsSelected();
    TSBCertificateValidity validity = cvInvalid;
    try {
        ValidityReason = {};
        validity = ValidateChain(fSelectedCerts.first().get(), ValidityReason);
    } catch (const std::exception&) {  // a failed check is an invalid certificate, not an error
    }
    return validity;
}

namespace {

struct TCertFields
{
    QString Hash, FriendlyName, Serial, ValidFrom, ValidTo, Subject, Issuer, IssuerOrg;
};

// The raw content bytes of the INTEGER as uppercase, space-separated hex; for example, bytes 0x0a
// 0x1b give "0A 1B", and a leading zero byte is kept.
QString SerialText(X509* cert)
{
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
    const QByteArray bytes(reinterpret_cast<const char*>(ASN1_STRING_get0_data(serial)), ASN1_STRING_length(serial));
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

// Throws for an undecodable entry, which aborts the whole listing that called it. Absent name
// entries become empty strings.
TCertFields FieldsOf(const TCertEntry& entry)
{
    const TX509Handle cert = X509FromDer(entry.Der);
    if (!cert)
        throw Exception(QStringLiteral("Nie można odczytać certyfikatu: ") + OpenSslErrorText());
    const QLocale polish(QLocale::Polish);
    TCertFields fields;
    fields.Hash = HashText(entry.Der);
    fields.FriendlyName = entry.FriendlyName;
    fields.Serial = SerialText(cert.get());
    fields.ValidFrom = polish.toString(AsnTimeToDateTime(X509_get0_notBefore(cert.get())), QLatin1String(cDateTimeFormat));
    fields.ValidTo = polish.toString(AsnTimeToDateTime(X509_get0_notAfter(cert.get())), QLatin1String(cDateTimeFormat));
    fields.Subject = NameEntry(X509_get_subject_name(cert.get()), NID_commonName);
    fields.Issuer = NameEntry(X509_get_issuer_name(cert.get()), NID_commonName);
    fields.IssuerOrg = NameEntry(X509_get_issuer_name(cert.get()), NID_organizationName);
    return fields;
}

// Sets the element names and their order in both listing formats; position is the entry's index in
// the store, as GetCertIdx and SelectCert use it.
QList<std::pair<const char*, QString>> FieldList(const QString& store, int position, const TCertFields& f)
{
    return {{"MagazynWindows", store}, {"NrWMag", QString::number(position)}, {"CertPrzyjaznaNazwa", f.FriendlyName},
            {"CertHash", f.Hash},      {"CertNumerSeryjny", f.Serial},        {"WaznyOd", f.ValidFrom},
            {"WaznyDo", f.ValidTo},    {"Podmiot", f.Subject},                {"Wystawca", f.Issuer},
            {"WystawcaOrg", f.IssuerOrg}};
}

}  // namespace

// pRoot must be non-null. CertCount is raised after each entry, so an exception part-way leaves
// the number of certificates already written. Here the store name keeps its canonical spelling.
void TKLCert::GetCertificates(xmlNode* pRoot, quint16& CertCount, const QString& sWinCertStorageName,
                              bool bClearChildNodes) const
{
    CertCount = 0;
    QString canonical;
    if (!StoreCheck(sWinCertStorageName, canonical))
        throw EKLCert_UnknownStore(sWinCertStorageName);
    if (bClearChildNodes && pRoot->children != nullptr) {
        // Every child is removed, not just earlier Certyfikat elements.
        while (xmlNodePtr child = pRoot->children) {
            xmlUnlinkNode(child);
            xmlFreeNode(child);
        }
    }
    const QList<TCertEntry> entries = TCertStore::Certificates(canonical);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const TCertFields fields = FieldsOf(entries.at(i));
        xmlNodePtr item = xmlNewChild(pRoot, nullptr, BAD_CAST "Certyfikat", nullptr);
        if (item == nullptr)
            throw Exception(QStringLiteral("Brak pamięci na listę certyfikatów."));
        xmlNewProp(item, BAD_CAST "CertHash", BAD_CAST fields.Hash.toUtf8().constData());
        const auto list = FieldList(canonical, int(i), fields);
        for (const auto& [name, text] : list)
            xmlNewTextChild(item, nullptr, BAD_CAST name, BAD_CAST text.toUtf8().constData());
        CertCount = quint16(i + 1);
    }
}

// Builds the same listing as text, escaping by hand. With bIndent, lines end in CRLF and fields
// are indented by one tab; with no entries the result is empty.
QString TKLCert::GetCertificates(quint16& CertCount, const QString& sWinCertStorageName, bool bIndent) const
{
    CertCount = 0;
    QString canonical;
    if (!StoreCheck(sWinCertStorageName, canonical))
        throw EKLCert_UnknownStore(sWinCertStorageName);
    const QString lineEnd = bIndent ? QStringLiteral("\r\n") : QString();
    const QString indent = bIndent ? QStringLiteral("\t") : QString();
    const QList<TCertEntry> entries = TCertStore::Certificates(canonical);
    QString result;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const TCertFields fields = FieldsOf(entries.at(i));
        result += QStringLiteral("<Certyfikat CertHash=\"%1\">").arg(fields.Hash.toHtmlEscaped()) + lineEnd;
        // Unlike the XML variant, this one writes the store name in uppercase.
        const auto list = FieldList(canonical.toUpper(), int(i), fields);
        for (const auto& [name, text] : list)
            result += indent + QStringLiteral("<%1>%2</%1>").arg(QLatin1String(name), text.toHtmlEscaped()) + lineEnd;
        result += QStringLiteral("</Certyfikat>");
        // For example, two entries give two Certyfikat blocks joined by one line end, with none
        // after the last.
        if (i + 1 < entries.size())
            result += lineEnd;
        CertCount = quint16(i + 1);
    }
    return result;
}

int TKLCert::SelectedCount() const
{
    return int(fSelected.size());
}

// Does not throw: it returns null when nothing is selected. The pointer is owned by fSelectedCerts
// and stays valid until the selection changes.
X509* TKLCert::CertificateObj() const
{
    return fSelectedCerts.isEmpty() ? nullptr : fSelectedCerts.first().get();
}

const TCertEntry& TKLCert::SelectedEntry() const
{
    (void)Checked();
    return fSelected.first();
}

QString TKLCert::Store() const
{
    (void)Checked();
    return fStoreName;
}

QString TKLCert::FriendlyName() const
{
    (void)Checked();
    return fSelected.first().FriendlyName;
}

QString TKLCert::SubjectCN() const
{
    return NameEntry(X509_get_subject_name(Checked()), NID_commonName);
}

QString TKLCert::IssuerCN() const
{
    return NameEntry(X509_get_issuer_name(Checked()), NID_commonName);
}

QString TKLCert::IssuerOrg() const
{
    return NameEntry(X509_get_issuer_name(Checked()), NID_organizationName);
}

// notBefore converted to local time.
QDateTime TKLCert::ValidForm() const
{
    return AsnTimeToDateTime(X509_get0_notBefore(Checked()));
}

QDateTime TKLCert::ValidTo() const
{
    return AsnTimeToDateTime(X509_get0_notAfter(Checked()));
}

QString TKLCert::SerialNumber() const
{
    return SerialText(Checked());
}

QString TKLCert::Hash() const
{
    (void)Checked();
    // Recomputed from the stored DER on each call, in the same form that GetCertIdx and the
    // listings use.
    return HashText(fSelected.first().Der);
}

TKLSigner::TKLSigner()
    : fCertificate(std::make_unique<TKLCert>())
    , fClock([] { return QDateTime::currentDateTime(); })
{
}

TKLSigner::~TKLSigner() = default;

TKLCert& TKLSigner::Certificate()
{
    return *fCertificate;
}

void TKLSigner::SetClock(std::function<QDateTime()> clock)
{
    fClock = std::move(clock);
}

// Output is written only on success. The selection count is checked before signing so these cases
// return codes instead of exceptions.
TKLSignResult TKLSigner::SignDocJPK(const QByteArray& Input, QByteArray& Output, bool IsDocXml, QString& sExc)
{
    sExc.clear();
    if (!IsDocXml) {
        sExc = QStringLiteral("Brak obsługi podpisu pliku, który nie jest xml'em.");
        return srExc;
    }
    if (fCertificate->SelectedCount() == 0)
        return srNoCert;
    if (fCertificate->SelectedCount() > 1)
        return sr2ManyCerts;
    try {
        Output = SignEnveloped(Input, fCertificate->SelectedEntry(), fCertificate->CertificateObj(), fClock());
        return srOk;
    } catch (const ECertKeyUnavailable& e) {
        // Callers tell the card advice by this very text.
        Q_UNUSED(e)
        sExc = cKeyContextFailure;
        // This handler is checked ahead of the general one, which also maps an exception carrying
        // the same text to srF2AKC.
        return srF2AKC;
    } catch (const std::exception& e) {
        sExc = QString::fromUtf8(e.what());
        return sExc.compare(cKeyContextFailure, Qt::CaseInsensitive) == 0 ? srF2AKC : srExc;
    }
}

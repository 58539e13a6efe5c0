#pragma once
#include <QString>
#include <QStringList>

// How a gateway code recorded for a document reads against the gateway's code lists.
enum TJSONResponseType { doJsNA = 0, doJsEmpty, doJsOK, doJsWarrning, doJsUnknown, doJsError, doJsDescr };

// Sending errors after which the document may be sent again.
inline const QString WyslanyWarningCodes = QStringLiteral("110,111,112,113,114,115,120,130,135,136,137,138,139,160");
// Sending errors after which the JPK file counts as bad.
inline const QString WyslanyErrorCodes = QStringLiteral("99,100,101,140,141,150,170");
// The receipt-state lists (PotwierdzonyOkCodes, PotwierdzonyWaitCodes, PotwierdzonyErrorCodes) are
// the gateway client's own, in jpk/KLJPK.h.

// Document status codes; the page is the code's absolute value divided by 100.
constexpr int DokStatusNowe = 100;
constexpr int DokStatusNowePonowne = -101;
constexpr int DokStatusNoweBledne = -102;
constexpr int DokStatusNoweNierozpoznane = -103;
constexpr int DokStatusWyslane = 200;
constexpr int DokStatusWyslaneCzeka = -201;
constexpr int DokStatusWyslaneBledne = -202;
constexpr int DokStatusWyslaneNierozpoznane = -203;
constexpr int DokStatusPotwierdzone = 301;
constexpr int DokStatusPotwierdzoneBledne = -302;

inline const QString DokStatusNoweName = QStringLiteral("Nowe (do podpisania i wysłania)");
inline const QString DokStatusNowePonowneName = QStringLiteral("Nowe (do ponownego podpisania i wysłania)");
inline const QString DokStatusNoweBledneName = QStringLiteral("Nowe (błędny dokument)");
inline const QString DokStatusNoweNierozpoznaneName = QStringLiteral("Nowe (nierozpoznana odpowiedź serwera)");
inline const QString DokStatusWyslaneName = QStringLiteral("Wysłane (pobierz potwierdzenie)");
inline const QString DokStatusWyslaneCzekaName = QStringLiteral("Wysłane (czeka na potwierdzenie)");
inline const QString DokStatusWyslaneBledneName = QStringLiteral("Wysłane (błędny JPK)");
inline const QString DokStatusWyslaneNierozpoznaneName = QStringLiteral("Wysłane (nierozpoznana odpowiedź serwera)");
inline const QString DokStatusPotwierdzoneName = QStringLiteral("Potwierdzone (wydrukuj UPO)");
inline const QString DokStatusPotwierdzoneBledneName = QStringLiteral("Potwierdzone (błędny JPK)");

inline const QString DokCelZlozeniaZlozenie = QStringLiteral("Złożenie");
inline const QString DokCelZlozeniaKorekta = QStringLiteral("Korekta");
inline const QString DokNameNA = QStringLiteral("#NA");

// Builds the sending code lists and the status names; start-up calls it once before any
// document is looked at, shut-down calls the Done.
void DokumentyClassesBaseInit();
void DokumentyClassesBaseDone();

// The name of a status code, "#NA" for a code that has none.
[[nodiscard]] QString DokStatusName(int dokStatusEx);
// The list page of a status code.
[[nodiscard]] int DokStatusPage(int dokStatusEx);

// The status of a document, derived from what its sending and its receipt queries recorded.
class TDokumentHelper
{
public:
    TDokumentHelper() = delete;

    [[nodiscard]] static int GetDokStatusEx(bool DokWyslany, int DokWyslanyStatusHttp, const QString& DokWyslanyStatus,
                                            int DokPotwierdzonyStatusHttp, const QString& DokPotwierdzonyStatus);
    [[nodiscard]] static TJSONResponseType GetDokWyslanyStatusJs(const QString& DokWyslanyStatus);
    [[nodiscard]] static TJSONResponseType GetDokPotwierdzonyStatusJs(const QString& DokPotwierdzonyStatus);
    [[nodiscard]] static QString GetDokStatusDescr(const QString& S1, const QString& s2, const QString& s3,
                                                   const QString& sSep);
};

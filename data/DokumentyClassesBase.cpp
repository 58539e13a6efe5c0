/*
 * Turns what a document's sending and receipt queries recorded into one signed status code, and
 * maps each status code to a display name and a list page. DokumentyClassesBaseInit builds
 * module-wide lists once: the sending warning and error codes, split from the header's comma
 * strings, and the code-to-name map. DokumentyClassesBaseDone drops those lists again.
 * DokStatusName and GetDokWyslanyStatusJs throw until Init has run. GetDokStatusEx branches on the
 * sent flag and the HTTP code, and reads the JSON status text only where the HTTP code alone does
 * not decide.
 */
#include "data/DokumentyClassesBase.h"
#include "jpk/KLJPK.h"
#include "platform/Exception.h"

#include <QMap>

#include <cstdlib>
#include <memory>

namespace {

// Init builds these in one piece and swaps them in whole, so a reader sees either no lists or
// complete ones.
struct TDokumentyLists
{
    QStringList WyslanyWarning;
    QStringList WyslanyError;
    QMap<int, QString> StatusNames;
};

std::unique_ptr<TDokumentyLists> Lists;

const TDokumentyLists& CheckedLists()
{
    // A status read before start-up built the lists would silently come out wrong.
    if (!Lists)
        throw Exception(QStringLiteral("DokumentyClassesBaseInit has not been called"));
    return *Lists;
}

// Only text that toInt parses fully in base 10 passes. So "110" passes, while "11a" or a number
// beyond int range fails and counts as a description.
bool IsIntegerText(const QString& text)
{
    bool ok = false;
    (void)text.toInt(&ok, 10);
    return ok;
}

}  // namespace

void DokumentyClassesBaseInit()
{
    auto lists = std::make_unique<TDokumentyLists>();
    // SkipEmptyParts drops empty items, so a doubled or trailing comma never adds an empty code.
    lists->WyslanyWarning = WyslanyWarningCodes.split(u',', Qt::SkipEmptyParts);
    lists->WyslanyError = WyslanyErrorCodes.split(u',', Qt::SkipEmptyParts);
    lists->StatusNames = {
        {DokStatusNowe, DokStatusNoweName},
        {DokStatusNowePonowne, DokStatusNowePonowneName},
        {DokStatusNoweBledne, DokStatusNoweBledneName},
        {DokStatusNoweNierozpoznane, DokStatusNoweNierozpoznaneName},
        {DokStatusWyslane, DokStatusWyslaneName},
        {DokStatusWyslaneCzeka, DokStatusWyslaneCzekaName},
        {DokStatusWyslaneBledne, DokStatusWyslaneBledneName},
        {DokStatusWyslaneNierozpoznane, DokStatusWyslaneNierozpoznaneName},
        {DokStatusPotwierdzone, DokStatusPotwierdzoneName},
        {DokStatusPotwierdzoneBledne, DokStatusPotwierdzoneBledneName},
    };
    Lists = std::move(lists);
}

void DokumentyClassesBaseDone()
{
    Lists.reset();
}

// An unmapped code such as 0 or 101 falls back to DokNameNA.
QString DokStatusName(int dokStatusEx)
{
    return CheckedLists().StatusNames.value(dokStatusEx, DokNameNA);
}

int DokStatusPage(int dokStatusEx)
{
    // Integer division after abs: -302 gives 3, 200 gives 2.
    return std::abs(dokStatusEx) / 100;
}

int TDokumentHelper::GetDokStatusEx(bool DokWyslany, int DokWyslanyStatusHttp, const QString& DokWyslanyStatus,
                                    int DokPotwierdzonyStatusHttp, const QString& DokPotwierdzonyStatus)
{
    // For an unsent document, the send's HTTP code decides. For example, 403 or any 5xx gives
    // NowePonowne, and 404 gives NoweNierozpoznane.
    if (!DokWyslany) {
        switch (DokWyslanyStatusHttp) {
        case 0:
            return DokStatusNowe;
        case -1:
        case 403:
            return DokStatusNowePonowne;
        case -2:
            return DokStatusNoweBledne;
        case 400:
            // A 400 hands the decision to the status text. For example, "110" gives NowePonowne,
            // "99" gives WyslaneBledne, and an unlisted number such as "42" gives
            // NoweNierozpoznane.
            switch (GetDokWyslanyStatusJs(DokWyslanyStatus)) {
            case doJsEmpty:
            case doJsWarrning:
            case doJsDescr:
                return DokStatusNowePonowne;
            case doJsError:
                return DokStatusWyslaneBledne;
            default:
                return DokStatusNoweNierozpoznane;
            }
        default:
            if (DokWyslanyStatusHttp >= 500 && DokWyslanyStatusHttp <= 599)
                return DokStatusNowePonowne;
            return DokStatusNoweNierozpoznane;
        }
    }
    // For a sent document, the receipt query's HTTP code decides: -1, 400 and any 5xx mean
    // waiting, and 0 gives plain Wyslane.
    switch (DokPotwierdzonyStatusHttp) {
    case 0:
        return DokStatusWyslane;
    case -1:
    case 400:
        return DokStatusWyslaneCzeka;
    case 200:
        // A sending the gateway refused cannot have a receipt, whatever the Status query said.
        if (DokWyslanyStatusHttp == 400)
            return DokStatusPotwierdzoneBledne;
        switch (GetDokPotwierdzonyStatusJs(DokPotwierdzonyStatus)) {
        case doJsOK:
            return DokStatusPotwierdzone;
        case doJsWarrning:
            return DokStatusWyslaneCzeka;
        case doJsError:
            return DokStatusPotwierdzoneBledne;
        default:
            return DokStatusWyslaneNierozpoznane;
        }
    default:
        if (DokPotwierdzonyStatusHttp >= 500 && DokPotwierdzonyStatusHttp <= 599)
            return DokStatusWyslaneCzeka;
        return DokStatusWyslaneNierozpoznane;
    }
}

// CheckedLists runs first, so even empty input throws before Init. The warning list is checked
// before the error list, so a code in both counts as a warning.
TJSONResponseType TDokumentHelper::GetDokWyslanyStatusJs(const QString& DokWyslanyStatus)
{
    const TDokumentyLists& lists = CheckedLists();
    if (DokWyslanyStatus.isEmpty())
        return doJsEmpty;
    if (!IsIntegerText(DokWyslanyStatus))
        return doJsDescr;
    if (lists.WyslanyWarning.contains(DokWyslanyStatus, Qt::CaseSensitive))
        return doJsWarrning;
    if (lists.WyslanyError.contains(DokWyslanyStatus, Qt::CaseSensitive))
        return doJsError;
    return doJsUnknown;
}

// Unlike the sending variant, this reads no module lists and works before Init.
TJSONResponseType TDokumentHelper::GetDokPotwierdzonyStatusJs(const QString& DokPotwierdzonyStatus)
{
    if (DokPotwierdzonyStatus.isEmpty())
        return doJsEmpty;
    if (!IsIntegerText(DokPotwierdzonyStatus))
        return doJsDescr;
    if (GatewayStatusUPOCodes().contains(DokPotwierdzonyStatus, Qt::CaseSensitive))
        return doJsOK;
    if (GatewayStatusPendingCodes().contains(DokPotwierdzonyStatus, Qt::CaseSensitive))
        return doJsWarrning;
    if (GatewayStatusErrorCodes().contains(DokPotwierdzonyStatus, Qt::CaseSensitive))
        return doJsError;
    return doJsUnknown;
}

// Appends s2 and s3 to S1 with sSep between parts, skipping empty parts and an s2 of "0". For
// example, ("A","0","C","; ") gives "A; C".
QString TDokumentHelper::GetDokStatusDescr(const QString& S1, const QString& s2, const QString& s3,
                                           const QString& sSep)
{
    QString result = S1;
    const auto append = [&](const QString& part) { result = result.isEmpty() ? part : result + sSep + part; };
    if (!s2.isEmpty() && s2 != QStringLiteral("0"))
        append(s2);
    if (!s3.isEmpty())
        append(s3);
    return result;
}

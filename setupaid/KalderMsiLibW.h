#pragma once
#include "platform/Exception.h"

#include <QString>
#include <QStringList>

// The maker's product versions; the number in a name is major * 100 + minor (pzs1070 is
// Selvor 10.70). The order is part of the program: ordinals are stored by the setup program.
enum TOskeltProductSymbol {
    pzs900, pzs901, pzs910, pzs911, pzs920, pzs921, pzs930, pzs940, pzs950, pzs960, pzs970,
    pzs980, pzs990, pzs1000, pzs1010, pzs1020, pzs1030, pzs1040, pzs1050, pzs1060, pzs1070,
    pzd900, pzd901, pzd910, pzd911, pzd920, pzd921, pzd930, pzd940, pzd950, pzd960, pzd970,
    pzd980, pzd990, pzd1000, pzd1010, pzd1020, pzd1030, pzd1040, pzd1050, pzd1060, pzd1070,
    pzt101, pzt110, pzt201, pzt210, pzt301, pzt401, pzt410, pzt420, pzt430, pzt500, pzt510,
    pzt520, pzt530, pzt540, pzt550, pzt560, pzt570,
    pzv110, pzv120, pzv130, pzv140, pzv150, pzv160, pzv170, pzv180, pzv190,
    pzp100
};

enum TOfficeProductSymbol {
    oid2000 = 0, oidXP, oid2003, oid2007, eid2007, oid2010, oid2013, oid2013C2R, oid2016,
    oid2016C2R, oid365
};

class EKLMSIError : public Exception
{
public:
    using Exception::Exception;
};

// One Office generation whose Excel the setup program looks for, newest first.
struct TOfficeGeneration
{
    const char* ProductPattern;
    const char* ExcelComponent;
    TOfficeProductSymbol Symbol;
};
[[nodiscard]] const QList<TOfficeGeneration>& OfficeGenerations();

// Finds the installations of the maker's products, of the social-insurance program Płatnik and
// of Excel. Nothing is cached: every call reads the registry stand-in, the product files and the
// installer data (TInstallerData) afresh.
//
// Each product version has one registry key with one sub-key per installation naming its folder.
// A reader walks those sub-keys in best-installation mode (sFileName and iVerInfo carry the best
// so far in and out; a higher number wins, the first of equal numbers stays) or in list mode
// (entries "folder=display text", one per folder, appended to sProdList). Product folders in the
// registry are absolute paths of this machine; a sub-key with an empty or relative folder is no
// installation, since it would be looked for relative to wherever setup happens to run. An
// installation whose files cannot be read as a version (a damaged installation) is passed over,
// so it neither hides the others nor stops the search.
class TMSI
{
public:
    TMSI() = default;
    Q_DISABLE_COPY_MOVE(TMSI)

    // ---- Installed products of the maker and Płatnik ----
    void GetOskeltLastProductInfo(TOskeltProductSymbol pid, QString& sFileName, int& iVerInfo) const;
    void GetOskeltProductList(TOskeltProductSymbol pid, QStringList& sProdList) const;
    // Never throws: a failure leaves both as they were.
    void GetPlatnikInfo(QString& sFileName, int& iVerInfo) const;

    void GetOskeltOldZSInfoByReg(const QString& sRegPath, QString& sFileName, int& iVerInfo) const;
    void GetOskeltOldZDInfoByReg(const QString& sRegPath, QString& sFileName, int& iVerInfo, bool UACSafe) const;
    void GetOskeltOldZTInfoByReg(const QString& sRegPath, QString& sFileName, int& iVerInfo, bool UACSafe) const;
    void GetOskeltNewZSInfoByReg(const QString& sRegPath, QString& sFileName, int& iVerInfo) const;
    void GetOskeltNewZDInfoByReg(const QString& sRegPath, QString& sFileName, int& iVerInfo) const;
    void GetOskeltNewZTInfoByReg(const QString& sRegPath, QString& sFileName, int& iVerInfo) const;
    void GetOskeltNewZVInfoByReg(const QString& sRegPath, QString& sFileName, int& iVerInfo) const;
    void GetOskeltNewZPInfoByReg(const QString& sRegPath, QString& sFileName, int& iVerInfo) const;
    void GetOskeltOldZSListByReg(const QString& sRegPath, QStringList& sProdList) const;
    void GetOskeltOldZDListByReg(const QString& sRegPath, QStringList& sProdList, bool UACSafe) const;
    void GetOskeltOldZTListByReg(const QString& sRegPath, QStringList& sProdList, bool UACSafe) const;
    void GetOskeltNewZSListByReg(const QString& sRegPath, QStringList& sProdList) const;
    void GetOskeltNewZDListByReg(const QString& sRegPath, QStringList& sProdList) const;
    void GetOskeltNewZTListByReg(const QString& sRegPath, QStringList& sProdList) const;
    void GetOskeltNewZVListByReg(const QString& sRegPath, QStringList& sProdList) const;
    void GetOskeltNewZPListByReg(const QString& sRegPath, QStringList& sProdList) const;

    // The version text of a Selvor or Dornel folder in the old or new layout ("10.60b"); empty
    // when the folder holds no installation or no version can be read from it.
    void GetOskeltOldZSInfoByDir(const QString& sDir, QString& sVerInfo) const;
    void GetOskeltOldZDInfoByDir(const QString& sDir, QString& sVerInfo) const;
    void GetOskeltNewZSInfoByDir(const QString& sDir, QString& sVerInfo) const;
    void GetOskeltNewZDInfoByDir(const QString& sDir, QString& sVerInfo) const;

    // ---- Office and Excel, from the installer data ----
    // The component's path when installed locally or from source, else empty.
    [[nodiscard]] QString GetComponentPath(const QString& sProduct, const QString& sComponent) const;
    [[nodiscard]] QString LocateComponent(const QString& sComponent) const;
    [[nodiscard]] QString GetProductCode(const QString& sComponent) const;
    [[nodiscard]] QString GetProductInfo(const QString& sProduct, const QString& sProperty) const;
    // The first product code in which the pattern (a regular expression) is found; empty for an
    // empty pattern.
    [[nodiscard]] QString GetOfficeProductGUID(const QString& sProductId) const;
    // With a component: its path in the first product matching the pattern (only that product is
    // asked). Without one: the first located path of a component of a matching product that
    // contains the executable name, compared in lower case. Neither given: EKLMSIError.
    [[nodiscard]] QString GetOfficeComponentPath(const QString& sProductId, const QString& sComponentGUID,
                                                 const QString& sComponentExeName) const;
    // Office's default Excel folder for the symbol below ProgramFilesFolder(true); empty when that
    // is not known or the symbol has none.
    [[nodiscard]] QString GetExcel32DefDir(TOfficeProductSymbol sProductSymbol) const;
    // Appends at most one entry for the Excel found at sPath, falling back to Office's default
    // folder when the product is not registered.
    void GetExcelList(TOfficeProductSymbol sProductSymbol, const QString& sPath, QStringList& sProdList) const;
    // The newest Excel executable's path; empty when none is installed.
    [[nodiscard]] QString GetLastExcelPath() const;
};

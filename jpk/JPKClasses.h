#pragma once
#include "foundation/KalderBaseXml.h"
#include "foundation/KalderClasses.h"

#include <QString>
#include <QStringList>

#include <memory>

// The XML document of the JPK side of the program.
class TKLXml : public TKLBaseXml
{
public:
    TKLXml();
    ~TKLXml() override;
    Q_DISABLE_COPY_MOVE(TKLXml)
};

// ---- The vocabulary of JPK and tax-form files ------------------------------------------------

// Where a document was taken from.
enum TSourceType { stNiezdef = 0, stInny, stStrumien, stString, stPlik };
// The kind of form, by its root element.
enum TEDFrmType_Root { edftrNiezdef = 0, edftInny, edftDeklaracja, edftZgloszenieRej, edftZgloszenieNIP };
// Which subject blocks a form carries.
enum TEDFrmType_Podt { edftpNiezdef = 0, edftpInny, edftpP1, edftpP1P2, edftpP1PMany };
// The kind of subject. The JPK reader's subject records use a type of the same name with other
// members (JPKXml.h); this one lives in its unit's namespace so both can be used side by side.
namespace JPKClasses {
enum TPodmiotTyp { ptNiezdef = 0, ptInny, ptOsFiz, ptOsNiefiz, ptOsFizZagr, ptOsNiefizZagr };
}
// The kind of a domestic identifier.
enum TNrIdPodt { nipNiezdef = 0, nipInny, nipNIP, nipPESEL };
// The kind of a foreign identifier; the catch-all member comes last.
enum TNrIdPodtZagr { nipzNiezdef = 0, nipzTIN, nipzUbezp, nipzPsp, nipzUDST, nipzIdPodtInny, nipzDokTsmInny, nipzInny };
// Any identifier, domestic or foreign.
enum TNrIdPodtX {
    nipxNiezdef = 0, nipxInny, nipxNIP, nipxPESEL, nipxTIN, nipxUbezp, nipxPsp, nipxUDST, nipxIdPodtInny, nipxDokTsmInny
};

KL_ENUM_BOUNDS(TSourceType, stNiezdef, stPlik)
KL_ENUM_BOUNDS(TEDFrmType_Root, edftrNiezdef, edftZgloszenieNIP)
KL_ENUM_BOUNDS(TEDFrmType_Podt, edftpNiezdef, edftpP1PMany)
KL_ENUM_BOUNDS(JPKClasses::TPodmiotTyp, JPKClasses::ptNiezdef, JPKClasses::ptOsNiefizZagr)
KL_ENUM_BOUNDS(TNrIdPodt, nipNiezdef, nipPESEL)
KL_ENUM_BOUNDS(TNrIdPodtZagr, nipzNiezdef, nipzInny)
KL_ENUM_BOUNDS(TNrIdPodtX, nipxNiezdef, nipxDokTsmInny)

// The display texts of the JPK vocabulary, both ways. The same dictionary as the program's
// general one, except that a member without a text is named "NONE"; texts are compared exactly.
template <class T>
class TKLJPKEnumDict
{
public:
    explicit TKLJPKEnumDict(const QStringList& names)
        : fDict(names)
    {
    }
    Q_DISABLE_COPY_MOVE(TKLJPKEnumDict)

    // An unknown text gives the first member.
    [[nodiscard]] T Enum(const QString& sName) const { return fDict.Enum(sName); }
    [[nodiscard]] QString Name(T eEnumValue) const
    {
        return fDict.HasEnum(eEnumValue) ? fDict.Name(eEnumValue) : QStringLiteral("NONE");
    }

private:
    TKLEnumDict<T> fDict;
};

// Built by InitJPKClasses() at start-up and freed by DoneJPKClasses() at shutdown; null outside.
extern std::unique_ptr<TKLJPKEnumDict<TSourceType>> SourceTypeNames;
extern std::unique_ptr<TKLJPKEnumDict<TEDFrmType_Root>> FrmTypeRootNames;
extern std::unique_ptr<TKLJPKEnumDict<TEDFrmType_Podt>> FrmTypePodtNames;
extern std::unique_ptr<TKLJPKEnumDict<JPKClasses::TPodmiotTyp>> PodmiotTypNames;
extern std::unique_ptr<TKLJPKEnumDict<TNrIdPodt>> NrIdPodtNames;
extern std::unique_ptr<TKLJPKEnumDict<TNrIdPodtZagr>> NrIdPodtZagrNames;
extern std::unique_ptr<TKLJPKEnumDict<TNrIdPodtX>> NrIdPodtXNames;

// Builds the seven dictionaries (again, when called twice).
void InitJPKClasses();
void DoneJPKClasses();

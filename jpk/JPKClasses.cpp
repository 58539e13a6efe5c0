/*
 * Defines the seven global text dictionaries of the JPK vocabulary and the two functions that
 * create and free them. Each dictionary stays null until InitJPKClasses runs, so that must come
 * before any use, and DoneJPKClasses sets them all back to null.
 */
#include "jpk/JPKClasses.h"

TKLXml::TKLXml() = default;

TKLXml::~TKLXml() = default;

std::unique_ptr<TKLJPKEnumDict<TSourceType>> SourceTypeNames;
std::unique_ptr<TKLJPKEnumDict<TEDFrmType_Root>> FrmTypeRootNames;
std::unique_ptr<TKLJPKEnumDict<TEDFrmType_Podt>> FrmTypePodtNames;
std::unique_ptr<TKLJPKEnumDict<JPKClasses::TPodmiotTyp>> PodmiotTypNames;
std::unique_ptr<TKLJPKEnumDict<TNrIdPodt>> NrIdPodtNames;
std::unique_ptr<TKLJPKEnumDict<TNrIdPodtZagr>> NrIdPodtZagrNames;
std::unique_ptr<TKLJPKEnumDict<TNrIdPodtX>> NrIdPodtXNames;

// Each make_unique assignment frees whatever dictionary the pointer held before.
void InitJPKClasses()
{
    // Each list gives its enum's texts in member order, one text per member: five here, for
    // stNiezdef through stPlik.
    SourceTypeNames = std::make_unique<TKLJPKEnumDict<TSourceType>>(QStringList{
        QStringLiteral("niezdefiniowany"), QStringLiteral("inny"), QStringLiteral("strumień"), QStringLiteral("string"),
        QStringLiteral("plik")});
    FrmTypeRootNames = std::make_unique<TKLJPKEnumDict<TEDFrmType_Root>>(QStringList{
        QStringLiteral("niezdefiniowany"), QStringLiteral("inny"), QStringLiteral("deklaracja"),
        QStringLiteral("zgłoszenierej"), QStringLiteral("zgłoszenienip")});
    FrmTypePodtNames = std::make_unique<TKLJPKEnumDict<TEDFrmType_Podt>>(QStringList{
        QStringLiteral("niezdefiniowany"), QStringLiteral("inny"), QStringLiteral("P1"), QStringLiteral("P1P2"),
        QStringLiteral("P1P*")});
    PodmiotTypNames = std::make_unique<TKLJPKEnumDict<JPKClasses::TPodmiotTyp>>(QStringList{
        QStringLiteral("niezdefiniowany"), QStringLiteral("inny"), QStringLiteral("osoba fizyczna"),
        QStringLiteral("osoba niefizyczna"), QStringLiteral("osoba fizyczna zagraniczna"),
        QStringLiteral("osoba niefizyczna zagraniczna")});
    NrIdPodtNames = std::make_unique<TKLJPKEnumDict<TNrIdPodt>>(QStringList{
        QStringLiteral("niezdefiniowany"), QStringLiteral("inny"), QStringLiteral("NIP"), QStringLiteral("PESEL")});
    // Eight texts for eight members. Unlike most lists, the second text is not the catch-all; the
    // last text goes with nipzInny, the catch-all member.
    NrIdPodtZagrNames = std::make_unique<TKLJPKEnumDict<TNrIdPodtZagr>>(QStringList{
        QStringLiteral("niezdefiniowany"), QStringLiteral("TIN"), QStringLiteral("numer ubezpieczeniowy"),
        QStringLiteral("paszport"), QStringLiteral("urzędowy dokument potwierdzający tożsamość"),
        QStringLiteral("inny rodzaj identyfikacji podatkowej"), QStringLiteral("inny dokument potwierdzający tożsamość"),
        QStringLiteral("nierozpoznany")});
    // Ten texts in member order: the domestic kinds first, then the foreign ones without the
    // foreign list's catch-all.
    NrIdPodtXNames = std::make_unique<TKLJPKEnumDict<TNrIdPodtX>>(QStringList{
        QStringLiteral("niezdefiniowany"), QStringLiteral("inny"), QStringLiteral("NIP"), QStringLiteral("PESEL"),
        QStringLiteral("TIN"), QStringLiteral("numer ubezpieczeniowy"), QStringLiteral("paszport"),
        QStringLiteral("urzędowy dokument potwierdzający tożsamość"), QStringLiteral("inny rodzaj identyfikacji podatkowej"),
        QStringLiteral("inny dokument potwierdzający tożsamość")});
}

// Each reset frees its dictionary and leaves the pointer null, so a second call does nothing more.
void DoneJPKClasses()
{
    SourceTypeNames.reset();
    FrmTypeRootNames.reset();
    FrmTypePodtNames.reset();
    PodmiotTypNames.reset();
    NrIdPodtNames.reset();
    NrIdPodtZagrNames.reset();
    NrIdPodtXNames.reset();
}

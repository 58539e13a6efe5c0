#pragma once
#include "foundation/KalderClasses.h"
#include "jpk/JPKXml.h"

#include <QString>

// Indexes of the import wizard's status pictures. The numbers are kept in a file's two status
// fields and compared by the wizard, so they carry the file's state and the decision taken for it.
enum TImportInfoIcon {
    Import_PlatnikOK = 0,          // no taxpayer with the file's NIP: one is created from the file
    Import_PlatnikUzgodniony,      // the taxpayer is agreed
    Import_PlatnikUzgodnij,        // several taxpayers carry the NIP: the user must agree one
    Import_DokumentBlad,           // not a usable JPK, or not valid against its schema
    Import_PlatnikPomin,           // skipped on the taxpayer page
    Import_DokumentDuplikat,       // another file of the import has the same key
    Import_DokumentOKDecyzja,      // documents of the key are stored: a decision is needed
    Import_DokumentOKZastap,       // decision: replace the stored document
    Import_DokumentOKWersja,       // decision: add as a new version
    Import_DokumentOKPomin,        // skipped on the documents page
    Import_DokumentOK              // no such document stored: added as new
};

// One file taken into the import wizard with the decisions the user takes about it.
class TJPKFile
{
public:
    TJPKFile();
    ~TJPKFile();
    Q_DISABLE_COPY_MOVE(TJPKFile)

    // Renames the loaded file to Prefix + its name, so the next search can hide it; when that
    // name is taken, to Prefix + base + ".01" ... ".99" + extension. A file already carrying the
    // prefix, a name without an extension, or all 99 names taken leave the file alone. Failures
    // are not reported, and XML keeps the old path.
    void AddPrefixToFileName(const QString& Prefix);

    TKLXMLJPK XML;
    // The agreed taxpayer; 0 while none is (a new one is then created when the file is saved).
    int ID_Platnik = 0;
    bool PlatnicySkip = false;
    bool DokumentySkip = false;
    int InfoIcoPlatnicy = Import_PlatnikPomin;
    // Also the decision for the file: replace, new version or new document.
    int InfoIcoDokumenty = Import_DokumentOK;
    bool IsBadPlat = false;
    bool IsBadDocs = false;
    // The version the document was saved with; 0 until then.
    int Wersja = 0;
};

// Two records are the same only when they are one object; no order is defined.
class TFilesComparer
{
public:
    [[nodiscard]] int Compare(const TJPKFile& Left, const TJPKFile& Right) const;
    [[nodiscard]] int operator()(const TJPKFile& Left, const TJPKFile& Right) const { return Compare(Left, Right); }
};

// The wizard keeps one list that owns every file taken in and one over the same records that does
// not own them.
class TFilesList : public TKLObjectList<TJPKFile>
{
public:
    TFilesList(const TFilesComparer& comparer, bool ownsObjects);
};

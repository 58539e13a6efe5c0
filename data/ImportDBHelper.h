#pragma once
#include "data/DataBase.h"
#include "data/DokumentyDBHelper.h"
#include "foundation/KalderClasses.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <functional>

class TJPKFile;

// Scoped: the taxpayer data module has a case enumeration with the same member names.
enum class TImportQuerryCase { pqcaNone = 0, pqcaAll };

// Every database access of the JPK import: the taxpayers that carry a file's NIP, the selected
// taxpayer, the stored documents and versions of a key, and the writes of a saved file. All of it
// runs over the one connection of TDM with bound values only, and a new row's id is the one the
// engine gave this connection's insert, never the highest id of its table, which another
// workstation's insert may have moved on.
class TImportDBHelperDM
{
public:
    static constexpr quint32 SQLTimerTick = 10;
    static constexpr quint32 SQLOpenWait = 50;

    explicit TImportDBHelperDM(TDM& dm);
    ~TImportDBHelperDM();
    Q_DISABLE_COPY_MOVE(TImportDBHelperDM)

    // Shows (true) and takes back (false) the busy cursor around a deferred opening.
    void SetBusyCursor(std::function<void(bool busy)> busyCursor);
    // Told when the wizard has imported documents, so the frame can have every module window
    // read them again.
    void SetDocsImportedObserver(std::function<void()> observer);
    void DocsImported();

    [[nodiscard]] TDM& DM() const;
    // The candidate taxpayers of the wizard's grid.
    [[nodiscard]] TDBQuery& UQImport();
    [[nodiscard]] TDBQuery& UQWrk();
    [[nodiscard]] TKLTimer& SQLTimer();
    [[nodiscard]] TImportQuerryCase ImportQuerryCase() const;

    // The taxpayer of the setting "Platnicy.Selected".
    [[nodiscard]] QString PlatnikInfo() const { return fPlatnikInfo; }
    [[nodiscard]] QString PlatnikNazwa() const { return fPlatnikNazwa; }
    [[nodiscard]] QString PlatnikNIP() const { return fPlatnikNIP; }
    [[nodiscard]] QString PlatnikPESEL() const { return fPlatnikPESEL; }
    [[nodiscard]] int PlatnikID() const { return fPlatnikID; }

    // A post of the candidate query is refused while this is set.
    bool PostImportWithQuestion = false;
    // The taxpayer agreed for the file the wizard shows; 0 for none.
    int SelectedPlatnikForXML = 0;

    // ---- Reads ----------------------------------------------------------------------------------
    void GetSelectedPlatnik();
    // The candidate query on every taxpayer whose person has exactly this NIP, on the agreed one.
    void GetPlatnikForJPK(const QString& NIPfromXML);
    void BlankPlatnicyGrid();
    // 0 when nothing is found.
    [[nodiscard]] int GetidPlatByNIP(const QString& NIP);
    [[nodiscard]] int GetidOsobaByidPlat(int DokidPlat);
    // Leaves open on UQWrk the documents of the key, archived ones included, a sent one first.
    void GetDocsListFromDB(int DokIdPlat, const QString& DokJPKKod, const QString& DokOkresDekl, int DokCelZlozenia);
    // The highest version of the key; 0 when none is stored.
    [[nodiscard]] int GetLastDocVer(int DokIdPlat, const QString& DokKodFormularza, const QString& DokOkres,
                                    int DokCelZlozenia);
    [[nodiscard]] int GetIdDok(int DokIdPlat, const QString& DokKodFormularza, const QString& DokOkres,
                               int DokCelZlozenia, int DokKolejnaWersja);
    // The ids this module's last insert into each table was given; 0 before any.
    [[nodiscard]] int GetLastidDok() const { return fLastidDok; }
    [[nodiscard]] int GetLastidOsoba() const { return fLastidOsoba; }
    [[nodiscard]] int GetLastidPlat() const { return fLastidPlat; }
    [[nodiscard]] TDBProvider GetDBProvider() const;

    // ---- Writes; each returns the new row's id --------------------------------------------------
    // The NIP goes into OsobaNIPTrim and OsobaNIP alike.
    int AddNewOsoba(const QString& OsobaSymbolNazwa, const QString& OsobaNIPTrim, const QString& OsobaPelnaNazwa,
                    const QString& OsobaRegon);
    // Texts longer than the register's columns are cut to them; the person keeps the full name.
    int AddNewPlatnik(int PlatidOsoba, const QString& PlatNazwImieNazwa, const QString& PlatUlica,
                      const QString& PlatKod, const QString& PlatMiejsce);
    // The columns not named are left to the table's defaults: never signed, sent or confirmed.
    int AddNewDoc(int DokIdPlat, int PlatidOsoba, const QString& DokKodFormularza, const QString& DokOkres,
                  int DokCelZlozenia, int DokKolejnaWersja);
    // The document's "XMLOryginal" attachment row together with its content.
    int AddNewDocZalacznik(int ZalIdDok, const QByteArray& XMLStream);
    // Writes the content into the document's first attachment; writes nothing when it has none.
    void AddFileToDB(const QByteArray& pFile, int ZalidDok);
    // Every document of the key with that version; returns how many went.
    int DeleteDoc(int DokIdPlat, const QString& DokKodFormularza, const QString& DokOkres, int DokCelZlozenia,
                  int DokKolejnaWersja);
    // Every attachment of the document.
    int DeleteDocZalacznik(int ZalIdDok);

    // Saves one decided file in one transaction: its taxpayer and person when the register has
    // none with its NIP, the stored document it replaces removed, and the new document with the
    // file's XML as its attachment. A failure leaves the database as it was before the file, so
    // no document is ever stored without its XML and no replaced document is lost. Sets and
    // returns the file's version. A file without a decision (replace, new version or new document)
    // is refused, and so is the replacement of a document that has been sent meanwhile.
    int SaveJPKFile(TJPKFile& JPKFile);

    // ---- Query control --------------------------------------------------------------------------
    // Opens, or reads again, the candidate query 50 ms after the last request.
    void ImportDBOn(TImportQuerryCase eQuerryCase);
    // The tick of the candidate grid's current row: the only candidate, or the agreed one.
    [[nodiscard]] bool UQImportWybranyForXML() const;
    // False when a post has to be refused (the user is told why).
    [[nodiscard]] bool UQImportBeforePost();

private:
    void OpenImportQueryTimed(TKLTimer& sender);
    void RefreshImportQuery();
    // Opens the query on the text with the values and returns its record count.
    qsizetype ExecWrkSQL(TDBQuery& query, const QString& sql, const QVariantList& params, bool forceConnection);
    // The first row's value of the column, 0 for no row or NULL.
    int FirstInt(const QString& sql, const QVariantList& params, const QString& field);
    int Insert(const QString& sql, const QVariantList& params);

    TDM& fDM;
    TKLTimer fSQLTimer;
    TDBQuery fUQImport;
    TDBQuery fUQWrk;
    TImportQuerryCase fImportQuerryCase = TImportQuerryCase::pqcaNone;
    std::function<void(bool)> fBusyCursor;
    std::function<void()> fDocsImportedObserver;
    QString fPlatnikInfo;
    QString fPlatnikNazwa;
    QString fPlatnikNIP;
    QString fPlatnikPESEL;
    int fPlatnikID = 0;
    int fLastidDok = 0;
    int fLastidOsoba = 0;
    int fLastidPlat = 0;
};

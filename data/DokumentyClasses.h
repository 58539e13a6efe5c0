#pragma once
#include "data/DokumentyClassesBase.h"
#include "foundation/KalderClasses.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <initializer_list>
#include <memory>

class TDBQuery;
class TDokumentyDBHelperDM;
class TKLBaseXml;
class TKLSendJPK;
class TKLStatusWrk;
class TSendJPKDetails;

enum TDokActionType {
    doacNone = 0,
    doacPodpiszIWyslij,
    doacPotwierdz,
    doacDrukujUPO,
    doacUsun,
    doacDoArchiwum,
    doacAnuluj
};

// A set of document actions.
class TDokActionSet
{
public:
    constexpr TDokActionSet() = default;
    constexpr TDokActionSet(std::initializer_list<TDokActionType> actions)
    {
        for (const TDokActionType action : actions)
            Include(action);
    }
    constexpr void Include(TDokActionType action) { fBits |= Bit(action); }
    constexpr void Exclude(TDokActionType action) { fBits &= ~Bit(action); }
    [[nodiscard]] constexpr bool Contains(TDokActionType action) const { return (fBits & Bit(action)) != 0; }
    [[nodiscard]] constexpr bool IsEmpty() const { return fBits == 0; }
    [[nodiscard]] constexpr bool operator==(const TDokActionSet& other) const = default;

private:
    static constexpr unsigned Bit(TDokActionType action) { return 1U << unsigned(action); }
    unsigned fBits = 0;
};

// Which picture of a gateway's table stands for a state of a sending or a receipt.
enum TDokImageEntry { dieUnknown = 0, dieError, dieWait, dieToDo, dieDone };

// Image indexes into the documents window's image list, for the production and the test gateway.
constexpr int DokImagesProd[5] = {4, 5, 8, 6, 3};
constexpr int DokImagesTest[5] = {14, 11, 10, 12, 9};
[[nodiscard]] constexpr int DokImage(bool bTest, TDokImageEntry entry)
{
    return bTest ? DokImagesTest[entry] : DokImagesProd[entry];
}

// Attachment kinds of a document.
inline const QString DokZalXMLOryginal = QStringLiteral("XMLOryginal");
inline const QString DokZalXMLUPO = QStringLiteral("XMLUPO");

// One JPK document with its taxpayer, its stored files and the status derived from its columns.
class TDokument
{
public:
    TDokument();
    ~TDokument();
    Q_DISABLE_COPY_MOVE(TDokument)

    // Every field but the work XML document; the files are copied whole.
    void CopyFrom(const TDokument& pSource);
    // Fills the fields from the current row by column name (with bOsoba the taxpayer's name and
    // NIP too); NULL reads as 0, empty or False, a missing column throws.
    void GetFromDBRow(const TDBQuery& DataSet, bool bOsoba);
    // Loads the attachment of that kind into JPK ("XMLOryginal") or UPO ("XMLUPO"); a missing
    // attachment leaves the file empty, another kind is read and dropped.
    void GetAttachementFromDB(TDokumentyDBHelperDM& dm, const QString& sSymbol);

    // Header values of the JPK file; false when the file, the node or the attribute is missing
    // or the file cannot be read.
    [[nodiscard]] bool TryGetKodFormularza(QString& value);
    [[nodiscard]] bool TryGetKodSystemowy(QString& value);
    [[nodiscard]] bool TryGetWersjaSchemy(QString& value);
    [[nodiscard]] bool TryGetWariantFormularza(QString& value);
    [[nodiscard]] bool TryGetDataOd(QString& value);
    [[nodiscard]] bool TryGetDataDo(QString& value);
    [[nodiscard]] bool TryGetRok(QString& value);
    [[nodiscard]] bool TryGetMiesiac(QString& value);
    [[nodiscard]] bool TryGetPodmNIP(QString& value);
    [[nodiscard]] bool TryGetPodmPelnaNazwa(QString& value);
    [[nodiscard]] bool TryGetPodmImie(QString& value);
    [[nodiscard]] bool TryGetPodmNazwisko(QString& value);
    [[nodiscard]] bool TryGetPodmEmail(QString& value);

    [[nodiscard]] int DokStatusEx() const;
    [[nodiscard]] QString OTLStatusName() const;
    [[nodiscard]] int OTLPageNum() const;
    [[nodiscard]] QString OTLCelZlozenia() const;
    [[nodiscard]] QString StatusTitle() const;
    [[nodiscard]] QString StatusDetails() const;
    [[nodiscard]] TDokActionSet DokActionsSet() const;
    [[nodiscard]] int WyslImage() const;
    [[nodiscard]] int PotwImage() const;
    // The short status description of the lists.
    [[nodiscard]] QString GetStatusOpis() const;

    [[nodiscard]] const QByteArray& JPK() const { return fJPK; }
    void SetJPK(const QByteArray& value) { fJPK = value; }
    [[nodiscard]] const QByteArray& UPO() const { return fUPO; }
    void SetUPO(const QByteArray& value) { fUPO = value; }
    [[nodiscard]] QString PlatNazwImieNazwa() const { return fPlatNazwImieNazwa; }
    void SetPlatNazwImieNazwa(const QString& value) { fPlatNazwImieNazwa = value; }
    [[nodiscard]] QString OsobaNIP() const { return fOsobaNIP; }
    void SetOsobaNIP(const QString& value) { fOsobaNIP = value; }
    [[nodiscard]] QString OsobaImiePierwsze() const { return fOsobaImiePierwsze; }
    void SetOsobaImiePierwsze(const QString& value) { fOsobaImiePierwsze = value; }
    [[nodiscard]] QString OsobaNazwisko() const { return fOsobaNazwisko; }
    void SetOsobaNazwisko(const QString& value) { fOsobaNazwisko = value; }
    [[nodiscard]] int IdDok() const { return fIdDok; }
    void SetIdDok(int value) { fIdDok = value; }
    [[nodiscard]] QString DokKodFormularza() const { return fDokKodFormularza; }
    void SetDokKodFormularza(const QString& value) { fDokKodFormularza = value; }
    [[nodiscard]] int DokKolejnaWersja() const { return fDokKolejnaWersja; }
    void SetDokKolejnaWersja(int value) { fDokKolejnaWersja = value; }
    [[nodiscard]] QString DokOkres() const { return fDokOkres; }
    void SetDokOkres(const QString& value) { fDokOkres = value; }
    [[nodiscard]] QString DokCelZlozenia() const { return fDokCelZlozenia; }
    void SetDokCelZlozenia(const QString& value) { fDokCelZlozenia = value; }
    [[nodiscard]] bool DokPodpisany() const { return fDokPodpisany; }
    void SetDokPodpisany(bool value) { fDokPodpisany = value; }
    [[nodiscard]] bool DokBramkaTest() const { return fDokBramkaTest; }
    void SetDokBramkaTest(bool value) { fDokBramkaTest = value; }
    [[nodiscard]] bool DokWyslany() const { return fDokWyslany; }
    void SetDokWyslany(bool value) { fDokWyslany = value; }
    [[nodiscard]] QString DokWyslanyId() const { return fDokWyslanyId; }
    void SetDokWyslanyId(const QString& value) { fDokWyslanyId = value; }
    // Invalid when none was recorded.
    [[nodiscard]] QDateTime DokWyslanyData() const { return fDokWyslanyData; }
    void SetDokWyslanyData(const QDateTime& value) { fDokWyslanyData = value; }
    [[nodiscard]] int DokWyslanyStatusHttp() const { return fDokWyslanyStatusHttp; }
    void SetDokWyslanyStatusHttp(int value) { fDokWyslanyStatusHttp = value; }
    [[nodiscard]] QString DokWyslanyStatusHttpOpis() const { return fDokWyslanyStatusHttpOpis; }
    void SetDokWyslanyStatusHttpOpis(const QString& value) { fDokWyslanyStatusHttpOpis = value; }
    [[nodiscard]] QString DokWyslanyStatus() const { return fDokWyslanyStatus; }
    void SetDokWyslanyStatus(const QString& value) { fDokWyslanyStatus = value; }
    [[nodiscard]] QString DokWyslanyStatusOpis() const { return fDokWyslanyStatusOpis; }
    void SetDokWyslanyStatusOpis(const QString& value) { fDokWyslanyStatusOpis = value; }
    [[nodiscard]] bool DokPotwierdzony() const { return fDokPotwierdzony; }
    void SetDokPotwierdzony(bool value) { fDokPotwierdzony = value; }
    [[nodiscard]] QDateTime DokPotwierdzonyData() const { return fDokPotwierdzonyData; }
    void SetDokPotwierdzonyData(const QDateTime& value) { fDokPotwierdzonyData = value; }
    [[nodiscard]] int DokPotwierdzonyStatusHttp() const { return fDokPotwierdzonyStatusHttp; }
    void SetDokPotwierdzonyStatusHttp(int value) { fDokPotwierdzonyStatusHttp = value; }
    [[nodiscard]] QString DokPotwierdzonyStatusHttpOpis() const { return fDokPotwierdzonyStatusHttpOpis; }
    void SetDokPotwierdzonyStatusHttpOpis(const QString& value) { fDokPotwierdzonyStatusHttpOpis = value; }
    [[nodiscard]] QString DokPotwierdzonyStatus() const { return fDokPotwierdzonyStatus; }
    void SetDokPotwierdzonyStatus(const QString& value) { fDokPotwierdzonyStatus = value; }
    [[nodiscard]] QString DokPotwierdzonyStatusOpis() const { return fDokPotwierdzonyStatusOpis; }
    void SetDokPotwierdzonyStatusOpis(const QString& value) { fDokPotwierdzonyStatusOpis = value; }
    [[nodiscard]] bool DokArch() const { return fDokArch; }
    void SetDokArch(bool value) { fDokArch = value; }

private:
    // The node's text, or its attribute when one is named.
    bool TryGetHeaderValue(const QString& path, const QString& attribute, QString& value);

    std::unique_ptr<TKLBaseXml> fJPKXml;
    QByteArray fJPK;
    QByteArray fUPO;
    QString fPlatNazwImieNazwa;
    QString fOsobaNIP;
    QString fOsobaImiePierwsze;
    QString fOsobaNazwisko;
    int fIdDok = 0;
    QString fDokKodFormularza;
    int fDokKolejnaWersja = 0;
    QString fDokOkres;
    QString fDokCelZlozenia;
    bool fDokPodpisany = false;
    bool fDokBramkaTest = false;
    bool fDokWyslany = false;
    QString fDokWyslanyId;
    QDateTime fDokWyslanyData;
    int fDokWyslanyStatusHttp = 0;
    QString fDokWyslanyStatusHttpOpis;
    QString fDokWyslanyStatus;
    QString fDokWyslanyStatusOpis;
    bool fDokPotwierdzony = false;
    QDateTime fDokPotwierdzonyData;
    int fDokPotwierdzonyStatusHttp = 0;
    QString fDokPotwierdzonyStatusHttpOpis;
    QString fDokPotwierdzonyStatus;
    QString fDokPotwierdzonyStatusOpis;
    bool fDokArch = false;
};

// Finds a given document in a list: only the object itself is equal to it.
class TDokumentComparer
{
public:
    [[nodiscard]] int Compare(const TDokument& Left, const TDokument& Right) const;
    [[nodiscard]] int operator()(const TDokument& Left, const TDokument& Right) const { return Compare(Left, Right); }
};

// The date-time form of the status texts.
[[nodiscard]] QString DokDateTimeText(const QDateTime& value);

// The action grid of a document window: row i shows document i of a work list, in the columns
// id, picture, form code and period.
struct TDokActionGrid
{
    virtual ~TDokActionGrid() = default;
    // Empties every cell and leaves no rows.
    virtual void ClearAll() = 0;
    virtual void SetRowCount(int count) = 0;
    virtual void SetRow(int row, int idDok, int picture, const QString& kodFormularza, const QString& okres) = 0;
    // The picture in the row's picture column, centred both ways.
    virtual void SetPicture(int row, int picture) = 0;
    // Brings the row into view, centred.
    virtual void ScrollToRow(int row) = 0;
    virtual void Repaint() = 0;
};

// The program's one progress window as the document operations drive it.
struct TDokProgress
{
    virtual ~TDokProgress() = default;
    // Creates the window when there is none yet, sets its text, shows it and repaints the text.
    virtual void Show(const QString& text) = 0;
    // Sets the text and repaints it at once: the operation pumps no events in between.
    virtual void SetText(const QString& text) = 0;
    // Hides the window when it exists.
    virtual void Close() = 0;
    // Lets the shown window paint for a moment without taking input.
    virtual void Pause(int ms) = 0;
};

// The receipt print manager and its report engine as the document operations drive them;
// app/ hands each call on to JPKPrintManager.
struct TDokUPOPrinter
{
    virtual ~TDokUPOPrinter() = default;
    // Empties the manager's queue.
    virtual void Clear() = 0;
    // Clears the engine's report and prepares it empty, so the receipts collect from nothing.
    virtual void ClearReport() = 0;
    // Labels and queues one receipt; a receipt that cannot be read throws.
    virtual void AddToDataListUPO(const QByteArray& upo, const QString& platNazwa, const QString& osobaNIP,
                                  const QString& dokKod, const QString& dokOkres) = 0;
    [[nodiscard]] virtual qsizetype PrintDataCount() const = 0;
    virtual void PreparedAdd() = 0;
    virtual void PreparedPreview(bool bClearLastReport, bool bShowReport) = 0;
    virtual void ClearPrintDataList() = 0;
    virtual void ClearAfterPreparedPreview() = 0;
    // Shows every page prepared so far in one preview.
    virtual void ShowPreparedReport() = 0;
};

// app/ installs the screen's versions at start-up and tests scripted ones; each stays owned by
// the caller, must outlive its installation, and the one replaced is returned. Without a
// progress window the operations show none; without a printer printing throws.
TDokProgress* InstallDokProgress(TDokProgress* progress);
TDokUPOPrinter* InstallDokUPOPrinter(TDokUPOPrinter* printer);
// Shows (true) and takes back (false) the busy cursor around an operation.
void SetDokBusyCursor(std::function<void(bool busy)> busyCursor);

// A work list of documents on which the windows run the document operations, in list order.
class TDokumenty : public TKLObjectList<TDokument>
{
public:
    static constexpr int PotwierdzPauseMs = 100;
    static constexpr int DrukujPauseMs = 100;
    static constexpr int ZmianyPauseMs = 250;

    explicit TDokumenty(TDokumentyDBHelperDM& dm);
    ~TDokumenty() override;
    Q_DISABLE_COPY_MOVE(TDokumenty)

    [[nodiscard]] TDokActionType DokAction() const { return fDokAction; }
    void SetDokAction(TDokActionType value) { fDokAction = value; }
    [[nodiscard]] TKLSendJPK& SendJPKWrk() const { return *fSendJPKWrk; }
    [[nodiscard]] TKLStatusWrk& GetUPOWrk() const { return *fGetUPOWrk; }
    [[nodiscard]] TDokument* Items(qsizetype index) const { return GetItem(index); }
    [[nodiscard]] TDokumentyDBHelperDM& DBHelper() const { return fDM; }

    // Receipts are always asked of the ministry's gateways; only tests point a list elsewhere.
    void SetReceiptGatewayAddrs(const QString& serverAddr, const QString& serverTestAddr);

    // Forgets the action, the workers' last request and answer, and every document.
    void Clear();
    // The non-archived documents of a taxpayer (0: of all), newest first, without their files.
    void GetFromDB(int idSelectedPlatnik);
    [[nodiscard]] TDokument* ByIdDok(int iIdDok) const;

    // Each shows the list in the action grid with the still-to-do picture in every row.
    void PokazDoPodpiszIWyslij(TDokActionGrid& pGrd) const { PokazDo(pGrd); }
    void PokazDoPotwierdz(TDokActionGrid& pGrd) const { PokazDo(pGrd); }
    void PokazDoDrukuj(TDokActionGrid& pGrd) const { PokazDo(pGrd); }
    void PokazDoUsun(TDokActionGrid& pGrd) const { PokazDo(pGrd); }
    void PokazDoAnuluj(TDokActionGrid& pGrd) const { PokazDo(pGrd); }
    void PokazDoArchiwum(TDokActionGrid& pGrd) const { PokazDo(pGrd); }
    // The balloon over a row of the action grid: the document's status and its report; empty
    // beyond the list.
    void GridActionsCellBalloonHandler(int ACol, int ARow, QString& ATitle, QString& AText) const;

    // Signs and sends each document and records the outcome in its sending columns. Failures of
    // the gateway conversation are recorded, not raised; a failure of the program (the database)
    // stops the list and throws.
    void PodpiszIWyslij(TDokActionGrid& pGrd);

    // Asks the gateway for the status of each document, records the answer in its receipt
    // columns and rewrites its receipt attachment (empty while no receipt has come). A failure
    // of the program stops the list and throws.
    void Potwierdz(TDokActionGrid& pGrd);
    // Replaces the document's receipt attachment by its UPO file.
    void AttachementsAddUPO(TDokument& pDok);
    // Writes the UPO file into the attachment row idZal.
    void AttachementsAddFile(TDokument& pDok, qint64 idZal);
    // One preview of the receipts of the list; a receipt that cannot be printed marks its row and
    // the others are still shown.
    void DrukujUPO(TDokActionGrid& pGrd);
    void DrukujUPO(TDokument* pDok);
    void DrukujUPO();
    // Delete, clear the recorded sending, archive: each document in its own transaction, so a
    // failure keeps what was done for the documents before it.
    void Usun(TDokActionGrid& pGrd);
    void Anuluj(TDokActionGrid& pGrd);
    void DoArchiwum(TDokActionGrid& pGrd);

private:
    void PokazDo(TDokActionGrid& pGrd) const;
    void WriteWysylka(const TDokument& dok);
    void PotwierdzDokument(TDokument& dok);
    void WritePotwierdzenie(const TDokument& dok);
    void DrukujUPOLista(TDokActionGrid* pGrd);
    // Runs the step for each document in a transaction of its own and marks its row; the first
    // failure ends the list, keeping what was committed before it, and goes to onFailure.
    void RunPerDocument(TDokActionGrid& pGrd, const QString& title,
                        const std::function<void(TDBQuery& query, const TDokument& dok)>& step,
                        const std::function<void(const TDokument* dok, qsizetype position, const QString& error)>&
                            onFailure);

    TDokumentyDBHelperDM& fDM;
    TDokActionType fDokAction = doacNone;
    std::unique_ptr<TKLSendJPK> fSendJPKWrk;
    std::unique_ptr<TKLStatusWrk> fGetUPOWrk;
    QString fReceiptServerAddr;
    QString fReceiptServerTestAddr;
};

// Writes the outcome of one sending into the document's sending columns; its receipt columns are
// emptied.
void FillSendResult(TDokument& dok, const TSendJPKDetails& details, bool bTest, const QString& sRefNo);

// The windows choose the documents of an operation through these; each first empties the target,
// reads the chosen documents' files into it and reports failure as false, never by throwing.

// The first selected item of the outlook list that is not a group header (given as null), copied
// with its JPK and, when confirmed, its receipt; only that one document is taken.
[[nodiscard]] bool GetSelectedOutlookDokumenty(const QList<const TDokument*>& selectedItems, TDokumenty& target);
// The one selected row (positions in the data set) of a data grid; nothing when several are.
[[nodiscard]] bool GetSelectedGridDokument(TDBQuery& dataSet, const QList<qsizetype>& selectedRows,
                                           TDokumenty& target);
// Every selected row in the order of the selection; the data set returns to the row it was on.
[[nodiscard]] bool GetSelectedGridDokumenty(TDBQuery& dataSet, const QList<qsizetype>& selectedRows,
                                            TDokumenty& target, bool bJPK, bool bUPO);

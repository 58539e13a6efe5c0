#pragma once
#include "foundation/KalderClasses.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

class TDM;

// A query read whole into memory with a current row, as the windows browse it and the document
// operations read it. Values reach the engine only as parameters bound to ?1, ?2 ... of the text.
class TDBQuery
{
public:
    explicit TDBQuery(TDM& dm);
    ~TDBQuery();
    Q_DISABLE_COPY_MOVE(TDBQuery)

    // A new text closes the query and forgets the parameters.
    void SetSQL(const QString& sql);
    [[nodiscard]] QString SQL() const;
    void SetParams(const QVariantList& params);
    // Refuses a closed connection with EKLDBNoConnError; the current row is the first.
    void Open();
    void Close();
    [[nodiscard]] bool Active() const;
    // Runs the text with the parameters and returns the rows changed; the query stays closed.
    int ExecSQL();
    // Reads the rows again; the current row is the first.
    void Refresh();

    [[nodiscard]] qsizetype RecordCount() const;
    [[nodiscard]] bool IsEmpty() const;
    // Position of the current row, -1 when there is none.
    [[nodiscard]] qsizetype RecNo() const;
    void First();
    void Next();
    // True after Next went past the last row, and on an empty or closed query.
    [[nodiscard]] bool Eof() const;
    // Moves to the first row whose field holds the value; false leaves the current row alone.
    bool Locate(const QString& field, const QVariant& value);

    [[nodiscard]] QStringList FieldNames() const;
    [[nodiscard]] bool HasField(const QString& field) const;
    // Values of the current row by field name (case-insensitive); a missing field or no current
    // row throws EKLDBError. NULL reads as 0, empty text, False, an invalid date-time, no bytes.
    [[nodiscard]] bool IsNull(const QString& field) const;
    [[nodiscard]] qint64 AsInteger(const QString& field) const;
    [[nodiscard]] QString AsString(const QString& field) const;
    [[nodiscard]] bool AsBoolean(const QString& field) const;
    [[nodiscard]] QDateTime AsDateTime(const QString& field) const;
    [[nodiscard]] QByteArray AsBytes(const QString& field) const;

    // A field computed from each row as it is read.
    void AddCalcField(const QString& name, std::function<QVariant(const TDBQuery& row)> calc);
    // Shows only the rows whose detailField equals the master's masterField on its current row,
    // following the master as it moves, opens, closes and re-reads. Null unlinks.
    void SetMaster(TDBQuery* master, const QString& masterField, const QString& detailField);

    std::function<void(TDBQuery& sender)> AfterOpen;
    std::function<void(TDBQuery& sender)> AfterClose;

private:
    struct TCalcField
    {
        QString Name;
        std::function<QVariant(const TDBQuery&)> Calc;
    };

    void Read();
    void ApplyMasterFilter();
    void NotifyDetails();
    [[nodiscard]] int FieldIndex(const QString& field) const;
    [[nodiscard]] const QVariant& Cell(const QString& field) const;

    TDM& fDM;
    QString fSQL;
    QVariantList fParams;
    bool fActive = false;
    QStringList fFields;
    QList<QVariantList> fRows;
    // Indexes into fRows of the rows shown; all of them unless a master filters.
    QList<qsizetype> fVisible;
    qsizetype fCurrent = -1;
    bool fEof = true;
    QList<TCalcField> fCalcFields;
    TDBQuery* fMaster = nullptr;
    QString fMasterField;
    QString fDetailField;
    QList<TDBQuery*> fDetails;
};

enum TDokumentyQuerryCase { dqcaNone = 0, dqcaForPlatnik, dqcaAll, dqcaNonArch, dqcaArch };
KL_ENUM_BOUNDS(TDokumentyQuerryCase, dqcaNone, dqcaArch)

// The queries over the document tables: the database window's documents with their attachments
// and persons, the archive, and the work query of the document operations. All of them use the
// one connection of TDM.
class TDokumentyDBHelperDM
{
public:
    static constexpr quint32 SQLTimerTick = 10;
    static constexpr quint32 SQLOpenWait = 50;

    explicit TDokumentyDBHelperDM(TDM& dm);
    ~TDokumentyDBHelperDM();
    Q_DISABLE_COPY_MOVE(TDokumentyDBHelperDM)

    // Told after the archive query opened (true) and closed (false); the frame passes it on to
    // the module windows before the call returns.
    void SetArchQueryObserver(std::function<void(bool opened)> observer);
    // Shows (true) and takes back (false) the busy cursor around a deferred opening.
    void SetBusyCursor(std::function<void(bool busy)> busyCursor);

    [[nodiscard]] TDM& DM() const;
    [[nodiscard]] TDBQuery& UQDokumenty();
    [[nodiscard]] TDBQuery& UQZalaczniki();
    [[nodiscard]] TDBQuery& UQOsoby();
    [[nodiscard]] TDBQuery& UQDokumentyArch();
    [[nodiscard]] TDBQuery& UQWrk();
    [[nodiscard]] TKLTimer& SQLTimer();

    [[nodiscard]] TDokumentyQuerryCase DokumentyQuerryCase() const;
    // Any case but all, non-archived or archived throws after storing it.
    void SetDokumentyQuerryCase(TDokumentyQuerryCase value);

    void DokumentyDBOn(TDokumentyQuerryCase eQuerryCase);
    void DokumentyDBOff();
    void DokumentyRefresh();
    void DokumentyArchDBOn();
    void DokumentyArchDBOff();
    void DokumentyArchRefresh();

    // Opens the work query on the non-archived documents of a taxpayer (0: of all), newest first,
    // and leaves it open for the caller.
    void GetPlatnikDocs(int idPlat);
    // The file of the document's attachment of that kind; empty when there is none.
    void GetDocAttachements(QByteArray& pFile, const QString& sSymbol, int idDok);
    // The list is document ids separated by commas; each runs in one transaction and never throws.
    [[nodiscard]] bool UnArchiveDocs(const QString& sDocsLst, QString& sErrDet);
    [[nodiscard]] bool DeleteDocs(const QString& sDocsLst, QString& sErrDet);

    // The document the archive query moves to after opening; -1 for none.
    int gIdDokArchJump2 = -1;

private:
    void OnDokumentyDBOnTimerTick(TKLTimer& sender);
    void OnDokumentyArchDBOnTimerTick(TKLTimer& sender);
    void RunDeferred(TKLTimer& sender, const std::function<void()>& opening);
    void DoOnDokumentyDBOn();
    void DoOnDokumentyArchDBOn();
    void SetDetailTexts();

    TDM& fDM;
    TKLTimer fSQLTimer;
    TDBQuery fUQDokumenty;
    TDBQuery fUQZalaczniki;
    TDBQuery fUQWrk;
    TDBQuery fUQOsoby;
    TDBQuery fUQDokumentyArch;
    TDokumentyQuerryCase fDokumentyQuerryCase = dqcaNone;
    std::function<void(bool)> fArchQueryObserver;
    std::function<void(bool)> fBusyCursor;
};

// Ids of a comma-separated list of documents; EKLDBError for an empty list or an item that is not
// a whole number, so nothing but numbers can reach a statement.
[[nodiscard]] QList<qint64> ParseDocIdList(const QString& sDocsLst);

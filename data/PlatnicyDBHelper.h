#pragma once
#include "data/DataBase.h"
#include "data/PlatnicyClasses.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <exception>
#include <functional>
#include <memory>

class TKLTimer;
class TSqlStatement;

enum TPlatnikQuerryCase { pqcaNone = 0, pqcaAll };

// The state of the taxpayer register as the window's buttons see it.
enum TPlatnikDataState { pdsInactive = 0, pdsBrowse, pdsEdit, pdsInsert, pdsOpening };

// The taxpayer register over the database's one connection: the rows the taxpayers window shows,
// their edits kept until saved (a save or delete lands whole or not at all), the filter, and the
// selected taxpayer of the setting "Platnicy.Selected".
class TPlatnicyDBHelperDM
{
public:
    explicit TPlatnicyDBHelperDM(TDM& dm);
    ~TPlatnicyDBHelperDM();
    Q_DISABLE_COPY_MOVE(TPlatnicyDBHelperDM)

    // Shows (true) and takes back (false) the busy cursor around a deferred opening.
    void SetBusyCursor(std::function<void(bool busy)> busyCursor);
    // Told when the rows, their order, the filter, the current row or the state changed.
    void SetDataObserver(std::function<void()> observer);

    [[nodiscard]] TPlatnik& Platnik() { return *fPlatnik; }
    [[nodiscard]] const TPlatnik& Platnik() const { return *fPlatnik; }
    // The bracketed note of the selected taxpayer.
    [[nodiscard]] QString PlatnikInfo() const { return fPlatnikInfo; }
    [[nodiscard]] TPlatnikQuerryCase PlatnikQuerryCase() const { return fPlatnikQuerryCase; }
    void SetPlatnikQuerryCase(TPlatnikQuerryCase value) { fPlatnikQuerryCase = value; }

    // Shared with the taxpayers window: a post must come from the window's save action; the last
    // deleted taxpayer was the selected one; an inserted taxpayer gets a person of its own rather
    // than the existing one with the same NIP.
    bool PostPlatnikWithQuestion = false;
    bool DeletedIsSelected = false;
    bool SetNewOsoba = false;

    // Opens (or re-reads, keeping the current taxpayer) the register 50 ms after the last call.
    void PlatnikDBOn(TPlatnikQuerryCase eQuerryCase);
    void PlatnikDBOff();
    // Reads the current row again.
    void Refresh();
    // Reads every row again and moves back to the current taxpayer.
    void RefreshAll();
    void DBPlatnikInsert();
    // Saves the pending edit or new taxpayer; failures are shown, never raised.
    void DBPlatnikApply();
    // Deletes the current taxpayer; failures are shown, never raised.
    void DBPlatnikDelete();
    void FilterChange(const QString& FilterText);
    void GetSelectedPlatnik();
    // Stores the taxpayer in "Platnicy.Selected" (0 for none) and loads it into Platnik.
    void SelectPlatnik(int idPlat);
    [[nodiscard]] TDBProvider GetDBProvider() const;
    // The highest id as text, "0" for an empty table, empty when it cannot be read.
    [[nodiscard]] QString GetLastPlatnikID();
    [[nodiscard]] QString GetLastOsobaID();
    // The first other person of the same kind with that NIP, 0 when none.
    [[nodiscard]] int FindWhereNIP(const QString& RodzajOsoby, int idOsoba, const QString& NIP);
    // A column of a person as text (dates as stored), empty when the person or the value is missing;
    // EKLDBError for a name that is no column of Osoba.
    [[nodiscard]] QString GetDataFromidOsoba(int idOsoba, const QString& OsobaItem);
    // bCheckArch counts archived documents as well.
    [[nodiscard]] bool PlatnikHasDocs(int idPlat, bool bCheckArch);

    // ---- The register as the window browses and edits it --------------------------------------
    [[nodiscard]] bool IsOpen() const;
    [[nodiscard]] TPlatnikDataState State() const;
    // The rows the filter lets through, in the current order.
    [[nodiscard]] qsizetype RecordCount() const;
    [[nodiscard]] const TPlatnikRow& Row(qsizetype index) const;
    // -1 when there is no row.
    [[nodiscard]] qsizetype RecNo() const;
    // The current row: the edit buffer while editing or inserting.
    [[nodiscard]] const TPlatnikRow& Current() const;
    // False while editing (the post guard refused) or when there is no such row.
    bool MoveTo(qsizetype index);
    bool Locate(int idPlat);
    void Edit();
    // The row being edited or inserted; refuses outside those states.
    [[nodiscard]] TPlatnikRow& EditBuffer();
    // Keeps the edit until the next save; false when the post guard refused it.
    bool Post();
    void Cancel();
    [[nodiscard]] bool HasPendingUpdates() const;
    // Sort order, "PlatNazwImieNazwa DESC;idPlat"; empty gives the register's own order.
    void SetIndexFieldNames(const QString& names);
    [[nodiscard]] QString IndexFieldNames() const { return fIndexFieldNames; }
    [[nodiscard]] bool Filtered() const { return !fFilterText.isEmpty(); }
    [[nodiscard]] QString FilterText() const { return fFilterText; }

    // A column of a row by its name, the calculated ones included.
    [[nodiscard]] QVariant FieldValue(const TPlatnikRow& row, const QString& name) const;
    [[nodiscard]] bool PlatWybranyCalc(const TPlatnikRow& row) const;
    [[nodiscard]] static QString PlatAdresCalc(const TPlatnikRow& row);
    [[nodiscard]] static QString OsobaNIPTrimCalc(const TPlatnikRow& row);

private:
    enum TUpdateKind { ukModify, ukInsert, ukDelete };
    struct TPendingUpdate
    {
        TUpdateKind Kind = ukModify;
        TPlatnikRow Row;
    };

    void OpenTick();
    void ReadAll();
    void Rebuild();
    void Changed();
    [[nodiscard]] bool InTransaction() const;
    // Says why nothing is written while another transaction is open.
    [[nodiscard]] bool RefusedInsideTransaction(const QString& what);
    void ReportFailure(const QString& content, const std::exception& e);
    [[nodiscard]] bool BeforePost();
    // Applies the pending updates inside the caller's transaction.
    void ApplyUpdates();
    void ApplyInsert(TPlatnikRow& row);
    void ApplyModify(const TPlatnikRow& row);
    void ApplyDelete(const TPlatnikRow& row);
    void WriteOsoba(const TPlatnikRow& row, int idOsoba, bool withOwner);
    [[nodiscard]] qint64 LastId(const QString& sql);
    [[nodiscard]] bool RowPassesFilter(const TPlatnikRow& row) const;
    [[nodiscard]] int SelectedId() const;

    TDM& fDM;
    std::unique_ptr<TKLTimer> fSQLTimer;
    std::unique_ptr<TPlatnik> fPlatnik;
    TPlatnikQuerryCase fPlatnikQuerryCase = pqcaNone;
    QString fPlatnikInfo;
    std::function<void(bool)> fBusyCursor;
    std::function<void()> fDataObserver;

    bool fOpen = false;
    bool fOpening = false;
    TPlatnikDataState fState = pdsInactive;
    QList<TPlatnikRow> fRows;
    // Indexes into fRows of the rows shown, filtered and sorted.
    QList<qsizetype> fView;
    qsizetype fRecNo = -1;
    TPlatnikRow fEditBuffer;
    QList<TPendingUpdate> fPending;
    QString fFilterText;
    QString fIndexFieldNames;
};

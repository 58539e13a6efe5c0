#pragma once
#include "app/MDIWin.h"
#include "data/PlatnicyClasses.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QAction;
class QComboBox;
class QDateEdit;
class QKeySequence;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QToolButton;
class QWidget;
class TKLTimer;
class TPlatnicyDBHelperDM;

// The register's rows as the list shows them; every value comes from the taxpayer data module.
class TPlatnicyTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum TColumn { colId = 0, colWybrany, colNazwa, colAdres, colNIP, colInfo, colCount };

    explicit TPlatnicyTableModel(TPlatnicyDBHelperDM& helper, QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role = Qt::DisplayRole) const override;

    // The register field a column shows and sorts by.
    [[nodiscard]] static QString ColumnField(int column);
    void Reload();

private:
    TPlatnicyDBHelperDM& fHelper;
    int fShownRows = 0;
};

// The register of taxpayers: the filterable, sortable list, the details of the current taxpayer,
// adding, editing, deleting and choosing the taxpayer the other windows work with.
class TPlatnicyMDIModule : public TMDIWinChild
{
    Q_OBJECT
public:
    explicit TPlatnicyMDIModule(TPlatnicyDBHelperDM& helper, QWidget* parent = nullptr);
    ~TPlatnicyMDIModule() override;
    Q_DISABLE_COPY_MOVE(TPlatnicyMDIModule)

    [[nodiscard]] bool FormCloseQuery() override;

    void ActPlatnikWybierzExecute();
    void ActPlatnikUsunExecute();
    void ActPlatnikNowyExecute();
    void ActPlatnikZapiszExecute();
    void ActPlatnikFilterClearExecute();
    void AnulujDBBtnClick();

protected:
    void FormActivate() override;
    void WindowMessage(const TKLWindowMessage& message) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    struct TTextBinding
    {
        QLineEdit* Editor;
        QString TPlatnikRow::*Field;
    };

    void CreateControls();
    QAction* NewAction(const QString& objectName, const QString& caption, const QKeySequence& shortcut,
                       const std::function<void()>& handler);
    void SetupControls();
    void OnStartTimer();
    void ActivatePlatnicyPage();
    void RefreshAndFilter();
    void ClickRefresh();
    void EdFilterChange();
    void XDBGridPlatnicyCellClick();
    void XDBGridPlatnicyDblClick(const QModelIndex& index);
    void XDBGridPlatnicyOrderChanged(int logicalIndex, Qt::SortOrder order);
    void CurrentRowChanged(const QModelIndex& current);
    void DENIPExit();
    void DERodzajOsobyChange();
    void DEComboRodzajOsobyChange();
    void UMDBFileChange();

    // The data module changed its rows, current row or state.
    void DataChanged();
    void ShowCurrentRow();
    void SelectCurrentInList();
    void UpdateControls();
    // The typed value goes into the row, which starts editing it when it was only browsed.
    [[nodiscard]] TPlatnikRow* RowForEditing();
    void WriteEditorsToRow(TPlatnikRow& row) const;
    void SetBirthDate(const QDateTime& value);
    [[nodiscard]] QDateTime BirthDate() const;
    [[nodiscard]] bool Editing() const;
    void BrowsingControlsEnabled(bool enabled);
    void PostEditState(int wParam);

    TPlatnicyDBHelperDM& fHelper;
    std::unique_ptr<TKLTimer> StartTimer;
    TPlatnicyTableModel* fModel = nullptr;
    // Set while the window itself writes into the editors or the list, so their change signals
    // are not taken for the user's typing.
    int fUpdating = 0;
    // Set while a typed value is on its way into the row: the editor already shows it.
    bool fTyping = false;
    // A full database file takes the New button off its data source for good.
    bool fNowyDetached = false;
    bool fWybierzAllowed = true;

    QWidget* PlatnicyPg = nullptr;
    QTableView* XDBGridPlatnicy = nullptr;
    QLineEdit* EdFilter = nullptr;
    QToolButton* FilterClearBtn = nullptr;
    QLabel* ActiveFilterInfoLbl = nullptr;
    QPushButton* AnulujDBBtn = nullptr;
    QPushButton* ZapiszDBBtn = nullptr;
    QPushButton* WybierzDBBtn = nullptr;
    QPushButton* UsunDBBtn = nullptr;
    QPushButton* NowyDBBtn = nullptr;
    QPushButton* RefreshDBButton = nullptr;
    QComboBox* DEComboRodzajOsoby = nullptr;
    QLineEdit* DERodzajOsoby = nullptr;
    QLineEdit* DEPlatNazwImieNazwa = nullptr;
    QLineEdit* DENIP = nullptr;
    QLineEdit* DEImie = nullptr;
    QLineEdit* DENazwisko = nullptr;
    QLineEdit* DEPESEL = nullptr;
    QDateEdit* DEDataUr = nullptr;
    QLineEdit* DENazwa = nullptr;
    QLineEdit* DEREGON = nullptr;
    QLineEdit* DEUlica = nullptr;
    QLineEdit* DEKod = nullptr;
    QLineEdit* DEMiejsce = nullptr;
    QPlainTextEdit* DEInfo = nullptr;
    QList<QWidget*> fNaturalPersonOnly;
    QList<QWidget*> fOtherPersonOnly;
    QList<TTextBinding> fTextBindings;

    QAction* ActPlatnikWybierz = nullptr;
    QAction* ActPlatnikUsun = nullptr;
    QAction* ActPlatnikNowy = nullptr;
    QAction* ActPlatnikZapisz = nullptr;
    QAction* ActPlatnikFilterClear = nullptr;
    QAction* ActAnulujNonVisible = nullptr;
    QAction* ActRefreshNonVisible = nullptr;
};

/*
 * The taxpayer register window: a table model over the data helper's rows, and an MDI child with a
 * list, a filter bar and a details panel that edits the helper's current or inserted row. User
 * actions, all run through RunGuarded, go into the helper, and the helper's data observer calls
 * DataChanged, which reloads the model, reselects the current row and rewrites the editors.
 * fUpdating counts the window's own writes into its controls, so their change signals do not feed
 * back into the row. fTyping stops a row that typing has just put into edit mode from being
 * written back over the editor. Opening is deferred: showEvent starts a timer whose tick opens the
 * rows and locates the stored selected taxpayer.
 */
#include "app/Platnicy.h"

#include "app/ActionGuard.h"
#include "app/AppMessages.h"
#include "data/PlatnicyDBHelper.h"
#include "foundation/KalderAlerts.h"
#include "foundation/KalderClasses.h"
#include "foundation/Params.h"
#include "platform/SQLCipherDB.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShowEvent>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>

namespace {

const QString Title = QStringLiteral("Vantor");
const QString CrLf = QStringLiteral("\r\n");
const QString ItemOsobaFizyczna = QStringLiteral("Osoba fizyczna");
const QString ItemOsobaNiefizyczna = QStringLiteral("Osoba niefizyczna");
// From this size on no taxpayer may be added: the file must keep room for the documents.
constexpr quint64 FullDatabaseSize = 2040109466ULL;
// The date editor's lowest date stands for "no date".
const QDate NoDate(1800, 1, 1);

TAppParam& Param(const QString& name)
{
    // Looked up by name in the global AppParams. An undeclared name, or no AppParams at all,
    // throws, so a misspelt setting fails loudly instead of being read as a default.
    TAppParam* param = AppParams ? AppParams->ByName(name) : nullptr;
    if (!param)
        throw EKLAPPError(QStringLiteral("Setting %1 is not declared.").arg(name));
    return *param;
}

int FieldSize(const QString& name)
{
    // A linear search over PlatnikFields. An unknown name gives 0, which the editor factory below
    // takes as "no length limit".
    for (const TPlatnikField& field : PlatnikFields()) {
        if (field.Name == name)
            return field.Size;
    }
    return 0;
}

QString FieldLabel(const QString& name)
{
    // An unknown name gives an empty label.
    for (const TPlatnikField& field : PlatnikFields()) {
        if (field.Name == name)
            return field.Label;
    }
    return QString();
}

// Shows the busy cursor of deferred openings until the work ends, also by an exception.
class TBusyCursor
{
public:
    // Qt stacks override cursors, so each object pushes one cursor and pops that same one.
    TBusyCursor() { QApplication::setOverrideCursor(Qt::BusyCursor); }
    ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
    Q_DISABLE_COPY_MOVE(TBusyCursor)
};

// Counts the window's own writes into its controls, also when one of them throws.
class TUpdating
{
public:
    // depth refers to the window's fUpdating. It is a counter, not a flag, so nested writes keep
    // it above zero until the outermost one ends.
    explicit TUpdating(int& depth) : fDepth(depth) { ++fDepth; }
    ~TUpdating() { --fDepth; }
    Q_DISABLE_COPY_MOVE(TUpdating)

private:
    int& fDepth;
};

void SetTextIfChanged(QLineEdit* editor, const QString& text)
{
    // Rewriting the same text would move the cursor of a user typing in the middle of it.
    if (editor->text() != text)
        editor->setText(text);
}

} // namespace

// ---- The list's model -----------------------------------------------------------------------

TPlatnicyTableModel::TPlatnicyTableModel(TPlatnicyDBHelperDM& helper, QObject* parent)
    : QAbstractTableModel(parent), fHelper(helper)
{
}

int TPlatnicyTableModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: only the invisible root has rows, and their count comes straight from the
    // helper.
    return parent.isValid() ? 0 : int(fHelper.RecordCount());
}

int TPlatnicyTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : colCount;
}

// Maps a column to the helper's field name, used both for cell values and for the sort order. Any
// other column gives an empty name, which the sort handler turns into the idPlat order.
QString TPlatnicyTableModel::ColumnField(int column)
{
    switch (column) {
    case colId:
        return QStringLiteral("idPlat");
    case colWybrany:
        return QStringLiteral("PlatWybranyCalc");
    case colNazwa:
        return QStringLiteral("PlatNazwImieNazwa");
    case colAdres:
        return QStringLiteral("PlatAdresCalc");
    case colNIP:
        // The NIP as it was typed, or in the program's own format.
        return Param(QStringLiteral("Format.NIPUnformatted")).AsBoolean() ? QStringLiteral("OsobaNIP")
                                                                         : QStringLiteral("OsobaNIPTrimCalc");
    case colInfo:
        return QStringLiteral("PlatInfo");
    default:
        return QString();
    }
}

QVariant TPlatnicyTableModel::data(const QModelIndex& index, int role) const
{
    // The row is checked against the helper itself, because the helper may have shrunk before
    // Reload has told the view.
    if (!index.isValid() || index.row() >= fHelper.RecordCount())
        return QVariant();
    const TPlatnikRow& row = fHelper.Row(index.row());
    // The chosen-taxpayer column is a check box only: it answers CheckStateRole and gives no text.
    if (index.column() == colWybrany) {
        if (role == Qt::CheckStateRole)
            return fHelper.PlatWybranyCalc(row) ? Qt::Checked : Qt::Unchecked;
        return QVariant();
    }
    if (role != Qt::DisplayRole)
        return QVariant();
    const QVariant value = fHelper.FieldValue(row, ColumnField(index.column()));
    // Every cell is shown as text, so dates and numbers appear in QVariant's default string form.
    return value.toString();
}

QVariant TPlatnicyTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The vertical header and other roles fall back to the base class; the window hides the
    // vertical header anyway.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case colId:
        return QStringLiteral("ID");
    case colWybrany:
        return QStringLiteral("√");
    case colNazwa:
        return FieldLabel(QStringLiteral("PlatNazwImieNazwa"));
    case colAdres:
        return QStringLiteral("Adres");
    case colNIP:
        return QStringLiteral("NIP");
    case colInfo:
        return FieldLabel(QStringLiteral("PlatInfo"));
    default:
        return QVariant();
    }
}

void TPlatnicyTableModel::Reload()
{
    // A reset would drop the row a click has just pressed, and with it the double click.
    const int rows = rowCount();
    // fShownRows is the row count the view was last told about. A changed count needs a full
    // reset. An unchanged one needs only a dataChanged over the whole grid: with 5 rows before and
    // after, it covers (0,0) to (4, colCount-1) and keeps the pressed row and the selection.
    if (rows != fShownRows) {
        beginResetModel();
        fShownRows = rows;
        endResetModel();
        return;
    }
    // On an empty table, index(-1, ...) would be invalid, so nothing is emitted.
    if (rows > 0)
        emit dataChanged(index(0, 0), index(rows - 1, colCount - 1));
}

// ---- The window -----------------------------------------------------------------------------

TPlatnicyMDIModule::TPlatnicyMDIModule(TPlatnicyDBHelperDM& helper, QWidget* parent)
    : TMDIWinChild(parent), fHelper(helper), StartTimer(std::make_unique<TKLTimer>(10))
{
    // idOkna is the identifier by which the main frame tracks this module window.
    idOkna = idPlatnicy;
    setObjectName(QStringLiteral("PlatnicyMDIModule"));
    setWindowTitle(QStringLiteral("Płatnicy"));
    CreateControls();
    // Leaving a changed row without Zapisz or Anuluj is refused by the data module's guard.
    fHelper.PostPlatnikWithQuestion = true;
    // Every change in the helper reaches the window through this observer, and so through
    // DataChanged.
    fHelper.SetDataObserver([this] { DataChanged(); });
    setWindowState(Qt::WindowMaximized);
}

TPlatnicyMDIModule::~TPlatnicyMDIModule()
{
    // The data module outlives the window.
    fHelper.SetDataObserver(nullptr);
}

QAction* TPlatnicyMDIModule::NewAction(const QString& objectName, const QString& caption,
                                       const QKeySequence& shortcut, const std::function<void()>& handler)
{
    // Each action's shortcut is scoped to this window and its children, so another MDI window with
    // the same shortcut does not take it. Each handler runs through RunGuarded.
    auto* action = new QAction(caption, this);
    action->setObjectName(objectName);
    action->setShortcut(shortcut);
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(action, &QAction::triggered, this, [handler] { RunGuarded(handler); });
    addAction(action);
    return action;
}

void TPlatnicyMDIModule::CreateControls()
{
    ActPlatnikWybierz = NewAction(QStringLiteral("ActPlatnikWybierz"), QStringLiteral("&Wybierz"),
                                  QKeySequence(Qt::CTRL | Qt::Key_W), [this] { ActPlatnikWybierzExecute(); });
    ActPlatnikUsun = NewAction(QStringLiteral("ActPlatnikUsun"), QStringLiteral("&Usuń"), QKeySequence(Qt::Key_Delete),
                               [this] { ActPlatnikUsunExecute(); });
    ActPlatnikNowy = NewAction(QStringLiteral("ActPlatnikNowy"), QStringLiteral("&Nowy"),
                               QKeySequence(Qt::CTRL | Qt::Key_N), [this] { ActPlatnikNowyExecute(); });
    ActPlatnikZapisz = NewAction(QStringLiteral("ActPlatnikZapisz"), QStringLiteral("Zapi&sz"),
                                 QKeySequence(Qt::CTRL | Qt::Key_S), [this] { ActPlatnikZapiszExecute(); });
    ActPlatnikFilterClear = NewAction(QStringLiteral("ActPlatnikFilterClear"), QStringLiteral("Wyczyść"),
                                      QKeySequence(), [this] { ActPlatnikFilterClearExecute(); });
    ActPlatnikFilterClear->setToolTip(QStringLiteral("Wyczyść filtrowanie"));
    // The two invisible actions give Ctrl+A and Ctrl+O to the window and act only by clicking
    // their buttons, so a disabled button makes the shortcut do nothing. Ctrl+A cancels only while
    // a row is being edited.
    ActAnulujNonVisible = NewAction(QStringLiteral("ActAnulujNonVisible"), QString(), QKeySequence(Qt::CTRL | Qt::Key_A),
                                    [this] {
                                        if (AnulujDBBtn->isEnabled())
                                            AnulujDBBtn->click();
                                    });
    ActRefreshNonVisible = NewAction(QStringLiteral("ActRefreshNonVisible"), QString(),
                                     QKeySequence(Qt::CTRL | Qt::Key_O), [this] {
                                         if (WybierzDBBtn->isEnabled())
                                             RefreshDBButton->click();
                                     });

    PlatnicyPg = new QWidget;
    PlatnicyPg->setObjectName(QStringLiteral("PlatnicyPg"));
    PlatnicyPg->setWindowTitle(QStringLiteral("Płatnicy"));
    auto* page = new QVBoxLayout(PlatnicyPg);

    // The toolbar of the register.
    auto* toolbar = new QGroupBox(QStringLiteral("Rejestr płatników"), PlatnicyPg);
    toolbar->setObjectName(QStringLiteral("RejestrPlatnikowTlb"));
    toolbar->setToolTip(QStringLiteral("Rejestr płatników.\n- Dodaj nowego płatnika.\n"
                                       "- Usuń istniejącego płatnika (nie może posiadać wczytanych dokumentów).\n"
                                       "- Wybierz płatnika do pracy z dokumentami (podwójne kliknięcie)."));
    auto* buttons = new QHBoxLayout(toolbar);
    const auto newButton = [&](const QString& name, const QString& caption, const QString& hint) {
        auto* button = new QPushButton(caption, toolbar);
        button->setObjectName(name);
        button->setToolTip(hint);
        buttons->addWidget(button);
        return button;
    };
    AnulujDBBtn = newButton(QStringLiteral("AnulujDBBtn"), QStringLiteral("&Anuluj"),
                            QStringLiteral("Anuluj wprowadzone zmiany. \n[Ctrl+A]"));
    // The captions come from the actions, so a button and its action show the same text and
    // mnemonic.
    ZapiszDBBtn = newButton(QStringLiteral("ZapiszDBBtn"), ActPlatnikZapisz->text(),
                            QStringLiteral("Zapisz wprowadzone zmiany. \n[Ctrl+S]"));
    WybierzDBBtn = newButton(QStringLiteral("WybierzDBBtn"), ActPlatnikWybierz->text(),
                             QStringLiteral("Wybierz płatnika do pracy z dokumentami (podwójne kliknięcie). \n[Ctrl+W]"));
    UsunDBBtn = newButton(QStringLiteral("UsunDBBtn"), ActPlatnikUsun->text(),
                          QStringLiteral("Usuń istniejącego płatnika \n(nie może posiadać wczytanych dokumentów). \n"
                                         "[Ctrl+U]"));
    NowyDBBtn = newButton(QStringLiteral("NowyDBBtn"), ActPlatnikNowy->text(),
                          QStringLiteral("Dodaj nowego płatnika. \n[Ctrl+N]"));
    RefreshDBButton = newButton(QStringLiteral("RefreshDBButton"), QStringLiteral("&Odśwież"),
                                QStringLiteral("Odśwież połączenie z bazą danych. \n[Ctrl+O]"));
    buttons->addStretch();
    // The buttons' own click sets focus on them first, so a NIP being typed is checked before.
    connect(AnulujDBBtn, &QPushButton::clicked, this, [this] { RunGuarded([this] { AnulujDBBtnClick(); }); });
    // Zapisz, Wybierz, Usuń and Nowy go through their actions, so a click, a shortcut and the
    // context menu take one path. Each Execute checks its button's enabled state again.
    connect(ZapiszDBBtn, &QPushButton::clicked, ActPlatnikZapisz, &QAction::trigger);
    connect(WybierzDBBtn, &QPushButton::clicked, ActPlatnikWybierz, &QAction::trigger);
    connect(UsunDBBtn, &QPushButton::clicked, ActPlatnikUsun, &QAction::trigger);
    connect(NowyDBBtn, &QPushButton::clicked, ActPlatnikNowy, &QAction::trigger);
    connect(RefreshDBButton, &QPushButton::clicked, this, [this] { RunGuarded([this] { ClickRefresh(); }); });
    page->addWidget(toolbar);

    // The filter bar.
    auto* filterBar = new QHBoxLayout;
    auto* filterLabel = new QLabel(QStringLiteral("Filtruj: "), PlatnicyPg);
    EdFilter = new QLineEdit(PlatnicyPg);
    EdFilter->setObjectName(QStringLiteral("EdFilter"));
    EdFilter->setPlaceholderText(QStringLiteral("Wpisz fragment szukanego tekstu"));
    EdFilter->setToolTip(QStringLiteral("Filtruj listę płatników"));
    QFont bold = EdFilter->font();
    bold.setBold(true);
    EdFilter->setFont(bold);
    filterLabel->setBuddy(EdFilter);
    FilterClearBtn = new QToolButton(PlatnicyPg);
    FilterClearBtn->setObjectName(QStringLiteral("FilterClearBtn"));
    FilterClearBtn->setDefaultAction(ActPlatnikFilterClear);
    ActiveFilterInfoLbl = new QLabel(QStringLiteral("   Uwaga! Włączone filtrowanie płatników"), PlatnicyPg);
    ActiveFilterInfoLbl->setObjectName(QStringLiteral("ActiveFilterInfoLbl"));
    ActiveFilterInfoLbl->setVisible(false);
    filterBar->addWidget(filterLabel);
    filterBar->addWidget(EdFilter, 1);
    filterBar->addWidget(FilterClearBtn);
    filterBar->addWidget(ActiveFilterInfoLbl);
    filterBar->addStretch();
    connect(EdFilter, &QLineEdit::textChanged, this, [this] { RunGuarded([this] { EdFilterChange(); }); });
    page->addLayout(filterBar);

    auto* body = new QHBoxLayout;
    // The list.
    fModel = new TPlatnicyTableModel(fHelper, this);
    XDBGridPlatnicy = new QTableView(PlatnicyPg);
    XDBGridPlatnicy->setObjectName(QStringLiteral("XDBGridPlatnicy"));
    XDBGridPlatnicy->setModel(fModel);
    XDBGridPlatnicy->setSelectionBehavior(QAbstractItemView::SelectRows);
    XDBGridPlatnicy->setSelectionMode(QAbstractItemView::SingleSelection);
    XDBGridPlatnicy->setEditTriggers(QAbstractItemView::NoEditTriggers);
    XDBGridPlatnicy->setToolTip(QStringLiteral("Dodatkowe polecenia - prawym klawiszem"));
    XDBGridPlatnicy->verticalHeader()->hide();
    QHeaderView* header = XDBGridPlatnicy->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicatorClearable(true);
    // -1 clears the sort indicator, so the list starts in the helper's own order.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    // One width per model column. The loop reads widths[column] for every column up to colCount,
    // so the array must keep that many entries.
    const int widths[] = {35, 20, 220, 280, 100, 195};
    for (int column = 0; column < TPlatnicyTableModel::colCount; ++column)
        XDBGridPlatnicy->setColumnWidth(column, widths[column]);
    // The right-click menu is built from the three actions added below, as the grid's tooltip
    // promises.
    XDBGridPlatnicy->setContextMenuPolicy(Qt::ActionsContextMenu);
    XDBGridPlatnicy->addAction(ActPlatnikNowy);
    XDBGridPlatnicy->addAction(ActPlatnikUsun);
    XDBGridPlatnicy->addAction(ActPlatnikWybierz);
    connect(header, &QHeaderView::sortIndicatorChanged, this, [this](int logicalIndex, Qt::SortOrder order) {
        RunGuarded([this, logicalIndex, order] { XDBGridPlatnicyOrderChanged(logicalIndex, order); });
    });
    connect(XDBGridPlatnicy, &QTableView::clicked, this, [this] { RunGuarded([this] { XDBGridPlatnicyCellClick(); }); });
    connect(XDBGridPlatnicy, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        RunGuarded([this, index] { XDBGridPlatnicyDblClick(index); });
    });
    // The program's own selection changes are dropped in CurrentRowChanged through fUpdating, so
    // only the user's moves reach the helper.
    connect(XDBGridPlatnicy->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { RunGuarded([this, current] { CurrentRowChanged(current); }); });
    // A reset of the model replaces its selection model's contents, not the object.
    body->addWidget(XDBGridPlatnicy, 3);

    // The details panel.
    auto* details = new QGroupBox(PlatnicyPg);
    details->setObjectName(QStringLiteral("DetailsPanel"));
    details->setToolTip(
        QStringLiteral("Edycja danych (Wymagane pola: \"Nazwisko, imię / Nazwa\" oraz  \"NIP\")."));
    auto* form = new QFormLayout(details);
    const auto newEdit = [&](const QString& name, const QString& field, const QString& placeholder) {
        auto* editor = new QLineEdit(details);
        editor->setObjectName(name);
        editor->setPlaceholderText(placeholder);
        // A size of 0 (a field not found) keeps QLineEdit's default maximum length.
        const int size = FieldSize(field);
        if (size > 0)
            editor->setMaxLength(size);
        return editor;
    };
    const auto digits = [](QLineEdit* editor, const QString& pattern) {
        // The validator is parented to the editor and freed with it. It only lets through text
        // matching the pattern, such as digits and dashes for the NIP.
        editor->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), editor));
    };
    DEComboRodzajOsoby = new QComboBox(details);
    DEComboRodzajOsoby->setObjectName(QStringLiteral("DEComboRodzajOsoby"));
    DEComboRodzajOsoby->addItems({ItemOsobaFizyczna, ItemOsobaNiefizyczna});
    // -1 leaves the combo blank until a row's kind is known. It is enabled only while a new row is
    // being entered.
    DEComboRodzajOsoby->setCurrentIndex(-1);
    DEComboRodzajOsoby->setEnabled(false);
    // A hidden editor holding the person kind as text. Its textChanged lays the panel out, and the
    // combo mirrors it.
    DERodzajOsoby = newEdit(QStringLiteral("DERodzajOsoby"), QStringLiteral("OsobaSymbolNazwa"), QString());
    DERodzajOsoby->setVisible(false);
    DEPlatNazwImieNazwa = newEdit(QStringLiteral("DEPlatNazwImieNazwa"), QStringLiteral("PlatNazwImieNazwa"),
                                  QStringLiteral("Twoja nazwa płatnika"));
    DEPlatNazwImieNazwa->setFont(bold);
    DENIP = newEdit(QStringLiteral("DENIP"), QStringLiteral("OsobaNIP"), QStringLiteral("NIP"));
    DENIP->setFont(bold);
    digits(DENIP, QStringLiteral("[0-9-]*"));
    DEImie = newEdit(QStringLiteral("DEImie"), QStringLiteral("OsobaImiePierwsze"), QStringLiteral("Imie (wymagane)"));
    DENazwisko = newEdit(QStringLiteral("DENazwisko"), QStringLiteral("OsobaNazwisko"),
                         QStringLiteral("Nazwisko (wymagane)"));
    DEPESEL = newEdit(QStringLiteral("DEPESEL"), QStringLiteral("OsobaPesel"), QStringLiteral("PESEL"));
    // PESEL and REGON have fixed lengths set here, which replace the field sizes newEdit applied.
    DEPESEL->setMaxLength(11);
    digits(DEPESEL, QStringLiteral("[0-9]{0,11}"));
    DEDataUr = new QDateEdit(details);
    DEDataUr->setObjectName(QStringLiteral("DEDataUr"));
    DEDataUr->setCalendarPopup(true);
    DEDataUr->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    // When the date equals the minimum, the editor shows the special value text, so NoDate appears
    // as a blank field.
    DEDataUr->setMinimumDate(NoDate);
    DEDataUr->setSpecialValueText(QStringLiteral(" "));
    DEDataUr->setDate(NoDate);
    DENazwa = newEdit(QStringLiteral("DENazwa"), QStringLiteral("OsobaPelnaNazwa"), QStringLiteral("Nazwa (wymagane)"));
    DEREGON = newEdit(QStringLiteral("DEREGON"), QStringLiteral("OsobaRegon"), QStringLiteral("REGON"));
    DEREGON->setMaxLength(14);
    digits(DEREGON, QStringLiteral("[0-9]{0,14}"));
    DEUlica = newEdit(QStringLiteral("DEUlica"), QStringLiteral("PlatUlica"), QStringLiteral("Ulica"));
    DEKod = newEdit(QStringLiteral("DEKod"), QStringLiteral("PlatKod"), QStringLiteral("Kod"));
    digits(DEKod, QStringLiteral("[0-9-]*"));
    DEMiejsce = newEdit(QStringLiteral("DEMiejsce"), QStringLiteral("PlatMiejsce"), QStringLiteral("Miejscowość"));
    DEInfo = new QPlainTextEdit(details);
    DEInfo->setObjectName(QStringLiteral("DEInfo"));

    const auto addRow = [&](const QString& label, QWidget* editor) {
        auto* caption = new QLabel(label, details);
        form->addRow(caption, editor);
        return caption;
    };
    addRow(QStringLiteral("Rodzaj osoby"), DEComboRodzajOsoby);
    addRow(QStringLiteral("Nazwa"), DEPlatNazwImieNazwa);
    addRow(QStringLiteral("NIP"), DENIP);
    // Each editor is recorded together with its caption, so a change of kind shows or hides both
    // at once.
    fNaturalPersonOnly << DEImie << addRow(QStringLiteral("Imie"), DEImie);
    fNaturalPersonOnly << DENazwisko << addRow(QStringLiteral("Nazwisko"), DENazwisko);
    fNaturalPersonOnly << DEPESEL << addRow(QStringLiteral("PESEL"), DEPESEL);
    fNaturalPersonOnly << DEDataUr << addRow(QStringLiteral("Data urodzenia"), DEDataUr);
    fOtherPersonOnly << DENazwa << addRow(QStringLiteral("Nazwa pełna"), DENazwa);
    fOtherPersonOnly << DEREGON << addRow(QStringLiteral("REGON"), DEREGON);
    addRow(QStringLiteral("Adres"), DEUlica);
    auto* place = new QHBoxLayout;
    place->addWidget(DEKod, 1);
    place->addWidget(DEMiejsce, 3);
    form->addRow(QString(), place);
    auto* note = new QGroupBox(QStringLiteral("Adnotacja"), details);
    auto* noteLayout = new QVBoxLayout(note);
    noteLayout->addWidget(DEInfo);
    form->addRow(note);
    body->addWidget(details, 2);
    page->addLayout(body, 1);
    setWidget(PlatnicyPg);

    // Each line editor is bound to a QString member of TPlatnikRow through a pointer to member.
    // The same table writes typed text into the row, copies every editor into the row on save, and
    // fills the editors from the row.
    fTextBindings = {
        {DEPlatNazwImieNazwa, &TPlatnikRow::PlatNazwImieNazwa},
        {DENIP, &TPlatnikRow::OsobaNIP},
        {DEImie, &TPlatnikRow::OsobaImiePierwsze},
        {DENazwisko, &TPlatnikRow::OsobaNazwisko},
        {DEPESEL, &TPlatnikRow::OsobaPesel},
        {DENazwa, &TPlatnikRow::OsobaPelnaNazwa},
        {DEREGON, &TPlatnikRow::OsobaRegon},
        {DEUlica, &TPlatnikRow::PlatUlica},
        {DEKod, &TPlatnikRow::PlatKod},
        {DEMiejsce, &TPlatnikRow::PlatMiejsce},
    };
    for (const TTextBinding& binding : std::as_const(fTextBindings)) {
        // textEdited fires only on user input, never on setText, so these editors need no
        // fUpdating check. The plain-text, date and combo editors below do need one.
        connect(binding.Editor, &QLineEdit::textEdited, this, [this, binding](const QString& text) {
            RunGuarded([this, binding, &text] {
                if (TPlatnikRow* row = RowForEditing())
                    row->*binding.Field = text;
            });
        });
    }
    // textChanged also fires on setPlainText, hence the check.
    connect(DEInfo, &QPlainTextEdit::textChanged, this, [this] {
        if (fUpdating > 0)
            return;
        RunGuarded([this] {
            if (TPlatnikRow* row = RowForEditing())
                row->PlatInfo = DEInfo->toPlainText();
        });
    });
    connect(DEDataUr, &QDateEdit::dateChanged, this, [this] {
        if (fUpdating > 0)
            return;
        RunGuarded([this] {
            if (TPlatnikRow* row = RowForEditing())
                row->OsobaDataUrodzenia = BirthDate();
        });
    });
    // Fires when the NIP editor loses focus or Enter is pressed. DENIPExit then looks the NIP up
    // in the database.
    connect(DENIP, &QLineEdit::editingFinished, this, [this] { RunGuarded([this] { DENIPExit(); }); });
    connect(DERodzajOsoby, &QLineEdit::textChanged, this, [this] { RunGuarded([this] { DERodzajOsobyChange(); }); });
    connect(DEComboRodzajOsoby, &QComboBox::currentIndexChanged, this, [this] {
        if (fUpdating > 0)
            return;
        RunGuarded([this] { DEComboRodzajOsobyChange(); });
    });
    // Sets the buttons and editors for a helper that is not yet open.
    UpdateControls();
}

// ---- Showing, activation and the deferred opening --------------------------------------------

void TPlatnicyMDIModule::showEvent(QShowEvent* event)
{
    TMDIWinChild::showEvent(event);
    // Spontaneous show events come from the windowing system, for example when a minimised window
    // is restored. Only the program's own show starts the deferred opening and resets the
    // controls.
    if (event->spontaneous())
        return;
    // The taxpayer data is opened from the timer's callback rather than inside the show event.
    StartTimer->Run(20, kltifWaitFor, [this](TKLTimer& /*sender*/) { OnStartTimer(); });
    RunGuarded([this] { SetupControls(); });
}

void TPlatnicyMDIModule::SetupControls()
{
    // Dates of birth after today are refused. The maximum is taken at each show, so it stays
    // current.
    DEDataUr->setMaximumDate(QDate::currentDate());
    fModel->Reload();
    // Lays the panel out for whatever kind the hidden editor holds.
    DERodzajOsobyChange();
}

void TPlatnicyMDIModule::OnStartTimer()
{
    StartTimer->SetFlag(kltifEnd);
    // Pushed before the guarded work and popped when OnStartTimer returns, whether the work
    // succeeds or throws.
    TBusyCursor busy;
    RunGuarded([this] { ActivatePlatnicyPage(); });
}

void TPlatnicyMDIModule::ActivatePlatnicyPage()
{
    // Once the database file has reached the full size, UpdateControls keeps Nowy disabled.
    if (DBFileSize >= FullDatabaseSize)
        fNowyDetached = true;
    DEComboRodzajOsoby->setEnabled(false);
    // The order matters: all rows are opened, the selected taxpayer is read, and only then is the
    // row stored in Platnicy.Selected located among them.
    fHelper.PlatnikDBOn(pqcaAll);
    fHelper.GetSelectedPlatnik();
    fHelper.Locate(Param(QStringLiteral("Platnicy.Selected")).AsInteger());
    XDBGridPlatnicy->setFocus();
    UpdateControls();
}

void TPlatnicyMDIModule::FormActivate()
{
    TMDIWinChild::FormActivate();
    // The company layout until the row is read again; a row being entered keeps its kind.
    if (!Editing())
        DERodzajOsoby->setText(OsobaNiefizyczna);
    // A stored filter is applied again on activation, after the rows are read anew.
    if (!Param(QStringLiteral("Platnicy.Filter")).AsString().isEmpty())
        RefreshAndFilter();
    // ClickRefresh does nothing while its button is disabled, that is during editing, during
    // opening or with the helper closed.
    ClickRefresh();
}

void TPlatnicyMDIModule::ClickRefresh()
{
    if (!RefreshDBButton->isEnabled())
        return;
    fHelper.RefreshAll();
}

void TPlatnicyMDIModule::RefreshAndFilter()
{
    fHelper.Refresh();
    const QString filter = Param(QStringLiteral("Platnicy.Filter")).AsString();
    // setText fires textChanged, which runs EdFilterChange. Equal text fires no signal, so the
    // filter is then applied by a direct call. Either way it runs once.
    if (EdFilter->text() != filter)
        EdFilter->setText(filter);
    else
        EdFilterChange();
}

void TPlatnicyMDIModule::EdFilterChange()
{
    const QString text = EdFilter->text();
    fHelper.FilterChange(text);
    QPalette palette = EdFilter->palette();
    // A non-empty filter colours the field and shows the warning label. The text is stored in
    // Platnicy.Filter, from which FormActivate applies it again.
    palette.setColor(QPalette::Base, text.isEmpty() ? QColor(Qt::white) : QColor(0xFF, 0xF4, 0xC1));
    EdFilter->setPalette(palette);
    ActiveFilterInfoLbl->setVisible(!text.isEmpty());
    Param(QStringLiteral("Platnicy.Filter")).SetAsString(text);
}

void TPlatnicyMDIModule::ActPlatnikFilterClearExecute()
{
    EdFilter->clear();
}

// ---- The list -------------------------------------------------------------------------------

void TPlatnicyMDIModule::XDBGridPlatnicyCellClick()
{
    // Wybierz stays off until the user clicks a row, even when rows exist; this click sets
    // fWybierzAllowed.
    if (fHelper.RecordCount() > 0) {
        fWybierzAllowed = true;
        UpdateControls();
    }
}

void TPlatnicyMDIModule::XDBGridPlatnicyDblClick(const QModelIndex& index)
{
    // Only a data row chooses; the titles and the empty space below the rows do not.
    if (index.isValid())
        ActPlatnikWybierzExecute();
}

void TPlatnicyMDIModule::XDBGridPlatnicyOrderChanged(int logicalIndex, Qt::SortOrder order)
{
    if (fUpdating > 0)
        return;
    const QString field = TPlatnicyTableModel::ColumnField(logicalIndex);
    // A column without a field, such as -1 when the sort indicator is cleared, sorts by idPlat.
    if (field.isEmpty()) {
        fHelper.SetIndexFieldNames(QStringLiteral("idPlat ASC"));
        return;
    }
    // Sorting the NIP column descending gives "OsobaNIP DESC" or "OsobaNIPTrimCalc DESC",
    // depending on Format.NIPUnformatted.
    fHelper.SetIndexFieldNames(field + (order == Qt::DescendingOrder ? QStringLiteral(" DESC") : QStringLiteral(" ASC")));
}

void TPlatnicyMDIModule::CurrentRowChanged(const QModelIndex& current)
{
    // Program-made moves, invalid indexes and the row the helper already stands on are ignored, so
    // SelectCurrentInList cannot loop back into the helper.
    if (fUpdating > 0 || !current.isValid() || current.row() == fHelper.RecNo())
        return;
    // The data module's guard may refuse to leave a changed row; the list then shows it again.
    if (!fHelper.MoveTo(current.row()))
        SelectCurrentInList();
}

// ---- Choosing --------------------------------------------------------------------------------

void TPlatnicyMDIModule::ActPlatnikWybierzExecute()
{
    // With Wybierz enabled, the current row becomes the selected taxpayer, the main window is
    // told, and the list is read again.
    if (WybierzDBBtn->isEnabled()) {
        fHelper.SelectPlatnik(fHelper.Current().idPlat);
        PostWindowMessage(MainFormObject(), UM_SELECTPLATNIK, 0, 0);
        RefreshAndFilter();
    }
    // An open register without rows sets the selection to 0 and tells the main window, whether or
    // not a row was chosen above.
    if (fHelper.IsOpen() && fHelper.RecordCount() == 0) {
        fHelper.SelectPlatnik(0);
        PostWindowMessage(MainFormObject(), UM_SELECTPLATNIK, 0, 0);
        RefreshAndFilter();
        XDBGridPlatnicy->setFocus();
    }
}

// ---- New, save, cancel ----------------------------------------------------------------------

void TPlatnicyMDIModule::ActPlatnikNowyExecute()
{
    if (!NowyDBBtn->isEnabled())
        return;
    // PostEditState(0) here, and PostEditState(1) after a save or a cancel, bracket the edit for
    // the main window.
    PostEditState(0);
    BrowsingControlsEnabled(false);
    DEComboRodzajOsoby->setEnabled(true);
    DEComboRodzajOsoby->setFocus();
    DEDataUr->setEnabled(false);
    fHelper.DBPlatnikInsert();
    // The helper may refuse to insert. The row is filled in only when the helper really is in
    // pdsInsert.
    if (fHelper.State() != pdsInsert)
        return;
    // A new taxpayer gets a person of its own unless the user takes an existing one by its NIP.
    fHelper.SetNewOsoba = true;
    TPlatnikRow& row = fHelper.EditBuffer();
    row.OsobaSymbolNazwa = OsobaNiefizyczna;
    // Shown while entering; the database gives the stored identifiers when the row is saved.
    row.idOsoba = fHelper.GetLastOsobaID().toInt() + 1;
    row.idPlat = fHelper.GetLastPlatnikID().toInt() + 1;
    ShowCurrentRow();
}

void TPlatnicyMDIModule::ActPlatnikZapiszExecute()
{
    if (!ZapiszDBBtn->isEnabled())
        return;
    // Cleared so the apply below posts without the leave-row question. Each path out of this
    // method sets it back.
    fHelper.PostPlatnikWithQuestion = false;
    TPlatnikRow& row = fHelper.EditBuffer();
    // Every editor is copied into the edit buffer first, so the required-field check sees exactly
    // what is shown.
    WriteEditorsToRow(row);
    if (!CheckRequiredFields(row)) {
        // The row stays in editing, and so does the guard against leaving it unsaved.
        fHelper.PostPlatnikWithQuestion = true;
        ShowTaskMessage(QStringLiteral("Uwaga"), RequiredFieldsMissingText, QString(), Title, 0, kmiWarning);
        return;
    }
    ShowCurrentRow();
    XDBGridPlatnicy->setEnabled(true);
    fHelper.DBPlatnikApply();
    // Only the save action may post; every later change needs Zapisz or Anuluj again.
    fHelper.PostPlatnikWithQuestion = true;
    // A save refused because another operation holds the database keeps the row for a retry.
    if (Editing()) {
        // The grid is usable only in pdsEdit. A refused insert keeps it disabled.
        XDBGridPlatnicy->setEnabled(fHelper.State() == pdsEdit);
        return;
    }
    // After a save that left editing, the last row becomes current.
    if (fHelper.RecordCount() > 0)
        fHelper.MoveTo(fHelper.RecordCount() - 1);
    DEComboRodzajOsoby->setEnabled(false);
    BrowsingControlsEnabled(true);
    XDBGridPlatnicy->setFocus();
    PostEditState(1);
}

void TPlatnicyMDIModule::AnulujDBBtnClick()
{
    // The helper drops the edit or insert, and the browsing controls come back.
    fHelper.Cancel();
    DEComboRodzajOsoby->setEnabled(false);
    BrowsingControlsEnabled(true);
    PostEditState(1);
}

void TPlatnicyMDIModule::BrowsingControlsEnabled(bool enabled)
{
    XDBGridPlatnicy->setEnabled(enabled);
    EdFilter->setEnabled(enabled);
    ActPlatnikFilterClear->setEnabled(enabled);
    // fWybierzAllowed follows, so after editing ends Wybierz is available without another click.
    fWybierzAllowed = enabled;
    UpdateControls();
}

void TPlatnicyMDIModule::PostEditState(int wParam)
{
    PostWindowMessage(MainFormObject(), UM_PLATNIKEDIT, wParam, 0);
}

// ---- Person kind and the NIP check ----------------------------------------------------------

void TPlatnicyMDIModule::DEComboRodzajOsobyChange()
{
    const QString chosen = DEComboRodzajOsoby->currentText();
    // A combo with no valid item, such as index -1, is set from the hidden kind editor. TUpdating
    // makes the combo's own change signal ignored: hidden text OsobaFizyczna gives index 0,
    // anything else 1.
    if (chosen != ItemOsobaFizyczna && chosen != ItemOsobaNiefizyczna) {
        const TUpdating updating(fUpdating);
        DEComboRodzajOsoby->setCurrentIndex(DERodzajOsoby->text() == OsobaFizyczna ? 0 : 1);
    }
    const QString kind = DEComboRodzajOsoby->currentIndex() == 0 ? OsobaFizyczna : OsobaNiefizyczna;
    // Only a row in editing takes the kind; while browsing only the layout changes.
    if (TPlatnikRow* row = Editing() ? &fHelper.EditBuffer() : nullptr)
        row->OsobaSymbolNazwa = kind;
    // Setting the hidden editor runs DERodzajOsobyChange, which lays the panel out.
    DERodzajOsoby->setText(kind);
}

void TPlatnicyMDIModule::DERodzajOsobyChange()
{
    const QString kind = DERodzajOsoby->text();
    const bool natural = kind == OsobaFizyczna;
    // Any other text, such as an empty one, leaves the layout as it is.
    if (!natural && kind != OsobaNiefizyczna)
        return;
    {
        const TUpdating updating(fUpdating);
        DEComboRodzajOsoby->setCurrentIndex(natural ? 0 : 1);
    }
    for (QWidget* widget : std::as_const(fNaturalPersonOnly))
        widget->setVisible(natural);
    for (QWidget* widget : std::as_const(fOtherPersonOnly))
        widget->setVisible(!natural);
    DEDataUr->setEnabled(natural);
    // A natural person being entered starts with today's date of birth.
    if (natural && DEComboRodzajOsoby->isEnabled() && fHelper.State() == pdsInsert) {
        const QDateTime today(QDate::currentDate(), QTime(0, 0));
        fHelper.EditBuffer().OsobaDataUrodzenia = today;
        SetBirthDate(today);
    }
}

void TPlatnicyMDIModule::DENIPExit()
{
    if (!Editing() || NowyDBBtn->isEnabled())
        return;
    TPlatnikRow& row = fHelper.EditBuffer();
    const QString typed = DENIP->text();
    // Looks up a person by the typed NIP with its separators removed, together with the kind and
    // the row's own person id. 0 means no match.
    const int idOsoba = fHelper.FindWhereNIP(DERodzajOsoby->text(), row.idOsoba, NIPWithoutSeparators(typed));
    // Every lookup sets SetNewOsoba. Only taking the found person's data clears it below.
    fHelper.SetNewOsoba = true;
    if (idOsoba == 0)
        return;
    const int answer = ShowTaskMessage(
        QStringLiteral("Podany NIP występuje już w bazie danych.\r\nCzy uzupełnić dane osobowe danymi z bazy?"),
        QStringLiteral("Znaleziono w bazie NIP: ") + typed + CrLf
            + QStringLiteral("Możesz użyć danych z bazy do wypełnienia pól, lub odmówić i samodzielnie wypełnić pola."),
        QString(), QStringLiteral("Wykryto NIP w bazie danych"), 2, kmiQuestion);
    if (answer != TaskMessageFirstButton)
        return;
    fHelper.SetNewOsoba = false;
    // The editors may have changed the row during the question.
    TPlatnikRow& current = fHelper.EditBuffer();
    // Only non-empty stored values are copied, so a blank column of the found person keeps what
    // the user typed.
    const auto copy = [&](const QString& column, QString& target) {
        const QString value = fHelper.GetDataFromidOsoba(idOsoba, column);
        if (!value.isEmpty())
            target = value;
    };
    // The combo decides which data is copied: index 0, a natural person, copies PESEL, names and
    // date of birth; otherwise the full name and REGON.
    if (DEComboRodzajOsoby->currentIndex() == 0) {
        copy(QStringLiteral("OsobaPesel"), current.OsobaPesel);
        copy(QStringLiteral("OsobaImiePierwsze"), current.OsobaImiePierwsze);
        copy(QStringLiteral("OsobaNazwisko"), current.OsobaNazwisko);
        const QString born = fHelper.GetDataFromidOsoba(idOsoba, QStringLiteral("OsobaDataUrodzenia"));
        if (!born.isEmpty())
            current.OsobaDataUrodzenia = SqlDateTimeFromText(born);
    } else {
        copy(QStringLiteral("OsobaPelnaNazwa"), current.OsobaPelnaNazwa);
        copy(QStringLiteral("OsobaRegon"), current.OsobaRegon);
    }
    // Shows the filled-in row in the editors.
    ShowCurrentRow();
}

// ---- Deleting -------------------------------------------------------------------------------

void TPlatnicyMDIModule::ActPlatnikUsunExecute()
{
    if (!UsunDBBtn->isEnabled() || fHelper.RecordCount() == 0)
        return;
    // A copy, so its fields stay as they were read here.
    const TPlatnikRow row = fHelper.Current();
    // The selected taxpayer cannot be removed while DocumentsWindowOpen is set.
    if (row.idPlat == fHelper.Platnik().PlatnikID() && DocumentsWindowOpen) {
        ShowTaskMessage(QStringLiteral("Uwaga"),
                        QStringLiteral("Do usunięcia wybranego płatnika wymagane jest zamknięcie modułu Dokumenty i/lub "
                                       "Wysyłki."),
                        QString(), Title, 0, kmiWarning);
        return;
    }
    XDBGridPlatnicy->setFocus();
    if (!fHelper.IsOpen())
        return;
    const QString name = row.PlatNazwImieNazwa + PlatInfoInBrackets(row.PlatInfo);
    // A taxpayer that still has documents in the database is not deleted. The message names it by
    // its name, its info in brackets, and its id.
    if (fHelper.PlatnikHasDocs(row.idPlat, true)) {
        ShowTaskMessage(QStringLiteral("Uwaga"),
                        QStringLiteral("Nie można usunąć płatnika: \r\n  * Nazwa: ") + name + CrLf
                            + QStringLiteral("  * Id: ") + QString::number(row.idPlat) + CrLf + CrLf
                            + QStringLiteral("ponieważ w bazie danych znajdują się jego dokumenty."),
                        QString(), Title, 0, kmiWarning);
        return;
    }
    // Deleting needs the first button of the two-button question.
    if (ShowTaskMessage(QStringLiteral("Uwaga"),
                        QStringLiteral("Czy na pewno chcesz usunąć płatnika: \r\n") + name + QStringLiteral(" ?"),
                        QString(), Title, 2, kmiQuestion)
        != TaskMessageFirstButton)
        return;
    // A delete refused before it started must not pass for one of the selected taxpayer.
    fHelper.DeletedIsSelected = false;
    fHelper.DBPlatnikDelete();
    // Restores the guard against leaving a changed row.
    fHelper.PostPlatnikWithQuestion = true;
    // Deleting the selected taxpayer runs the choice again: the selection moves to the current
    // row, or to 0 when no rows are left.
    if (fHelper.DeletedIsSelected)
        ActPlatnikWybierzExecute();
}

// ---- Closing and messages -------------------------------------------------------------------

bool TPlatnicyMDIModule::FormCloseQuery()
{
    // Once a close has been allowed, later queries pass without asking again.
    if (CloseQuerryDone())
        return true;
    if (Editing()) {
        ShowTaskMessage(QStringLiteral("Błąd! Nie można zamknąć modułu."),
                        QStringLiteral("Baza danych w jest trybie INSERT, EDIT,\r\nczyli dodajesz lub edytujesz "
                                       "rekordy. \r\nWykonaj \"Zapisz\" lub \"Anuluj\"."),
                        QString(), windowTitle(), 0, kmiError);
        return false;
    }
    // While the helper is opening its data, the close is refused as well.
    if (fHelper.State() == pdsOpening) {
        ShowTaskMessage(QStringLiteral("Błąd! Nie można zamknąć modułu."),
                        QStringLiteral("Baza danych w jest trybie OPENING,\r\nczyli otwierasz (odświeżasz) bazę. \r\n"
                                       "Po prostu poczekaj."),
                        QString(), windowTitle(), 0, kmiError);
        return false;
    }
    SetCloseQuerryDone(true);
    return true;
}

void TPlatnicyMDIModule::closeEvent(QCloseEvent* event)
{
    TMDIWinChild::closeEvent(event);
    // The timer is stopped only for an accepted close, so a refused close can still finish a
    // pending opening.
    if (event->isAccepted())
        StartTimer->SetEnabled(false);
}

void TPlatnicyMDIModule::WindowMessage(const TKLWindowMessage& message)
{
    // Only these two messages are handled here; any other type is ignored.
    if (message.type() == UM_DBFILECHANGE)
        UMDBFileChange();
    else if (message.type() == UM_DOCSIMPORTED)
        ClickRefresh();
}

void TPlatnicyMDIModule::UMDBFileChange()
{
    // On a change of database file, the grid is enabled, the selected taxpayer is read again and
    // the list refreshed, and then the window closes itself.
    XDBGridPlatnicy->setEnabled(true);
    fHelper.GetSelectedPlatnik();
    RefreshAndFilter();
    close();
}

// ---- Between the data module and the controls ----------------------------------------------

bool TPlatnicyMDIModule::Editing() const
{
    const TPlatnikDataState state = fHelper.State();
    return state == pdsEdit || state == pdsInsert;
}

// Returns the helper's edit buffer, first putting a browsed row into edit mode. It returns null
// during the window's own writes or when there is no row. fTyping is true only while Edit() runs:
// Edit's data change reaches DataChanged, which would otherwise rewrite the editors over the text
// just typed. The local struct clears the flag even if Edit throws.
TPlatnikRow* TPlatnicyMDIModule::RowForEditing()
{
    if (fUpdating > 0)
        return nullptr;
    if (!Editing()) {
        if (!fHelper.IsOpen() || fHelper.RecNo() < 0)
            return nullptr;
        // The editor already shows what was typed; the row must not be written back over it.
        fTyping = true;
        struct TTypingBack
        {
            bool& fFlag;
            ~TTypingBack() { fFlag = false; }
        } typingBack{fTyping};
        fHelper.Edit();
    }
    TPlatnikRow* row = &fHelper.EditBuffer();
    // Zapisz and Anuluj become enabled as soon as typing starts.
    UpdateControls();
    return row;
}

void TPlatnicyMDIModule::WriteEditorsToRow(TPlatnikRow& row) const
{
    for (const TTextBinding& binding : fTextBindings)
        row.*binding.Field = binding.Editor->text();
    row.PlatInfo = DEInfo->toPlainText();
    row.OsobaSymbolNazwa = DERodzajOsoby->text();
    // The date is taken only for a natural person; any other row keeps its stored date.
    if (row.OsobaSymbolNazwa == OsobaFizyczna)
        row.OsobaDataUrodzenia = BirthDate();
}

void TPlatnicyMDIModule::SetBirthDate(const QDateTime& value)
{
    const TUpdating updating(fUpdating);
    // An invalid date shows as NoDate, the blank special value.
    DEDataUr->setDate(value.isValid() ? value.date() : NoDate);
}

QDateTime TPlatnicyMDIModule::BirthDate() const
{
    const QDate date = DEDataUr->date();
    // 1990-05-12 gives 1990-05-12 00:00, and NoDate gives a null QDateTime, the inverse of
    // SetBirthDate.
    return date == NoDate ? QDateTime() : QDateTime(date, QTime(0, 0));
}

void TPlatnicyMDIModule::DataChanged()
{
    {
        // The reload and the reselection run inside TUpdating, so the selection change they cause
        // is not taken for a user's move.
        const TUpdating updating(fUpdating);
        fModel->Reload();
        SelectCurrentInList();
    }
    // Skipped while a typed edit is starting the edit, so the editors keep the user's text.
    if (!fTyping)
        ShowCurrentRow();
    UpdateControls();
}

void TPlatnicyMDIModule::SelectCurrentInList()
{
    const TUpdating updating(fUpdating);
    const qsizetype recNo = fHelper.RecNo();
    // A helper position outside the model, such as -1 on an empty table, clears the selection.
    if (recNo < 0 || recNo >= fModel->rowCount()) {
        XDBGridPlatnicy->selectionModel()->clear();
        return;
    }
    // The name column is the one scrolled into view.
    const QModelIndex index = fModel->index(int(recNo), TPlatnicyTableModel::colNazwa);
    XDBGridPlatnicy->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    XDBGridPlatnicy->scrollTo(index);
}

void TPlatnicyMDIModule::ShowCurrentRow()
{
    const bool hasRow = Editing() || (fHelper.IsOpen() && fHelper.RecNo() >= 0);
    // A default TPlatnikRow blanks the editors when there is no row.
    const TPlatnikRow row = hasRow ? fHelper.Current() : TPlatnikRow();
    {
        const TUpdating updating(fUpdating);
        for (const TTextBinding& binding : std::as_const(fTextBindings))
            SetTextIfChanged(binding.Editor, row.*binding.Field);
        if (DEInfo->toPlainText() != row.PlatInfo)
            DEInfo->setPlainText(row.PlatInfo);
        SetBirthDate(row.OsobaDataUrodzenia);
    }
    // The kind lays the panel out through its own change event.
    if (hasRow)
        DERodzajOsoby->setText(row.OsobaSymbolNazwa);
}

void TPlatnicyMDIModule::UpdateControls()
{
    const bool open = fHelper.IsOpen();
    const bool editing = Editing();
    const bool opening = fHelper.State() == pdsOpening;
    const bool empty = fHelper.RecordCount() == 0;
    AnulujDBBtn->setEnabled(open && editing);
    ZapiszDBBtn->setEnabled(open && editing);
    // Wybierz needs an open, non-empty and idle register, and a prior click (fWybierzAllowed).
    // Nowy is held off by fNowyDetached as well.
    WybierzDBBtn->setEnabled(open && !editing && !opening && !empty && fWybierzAllowed);
    UsunDBBtn->setEnabled(open && !editing && !opening && !empty);
    NowyDBBtn->setEnabled(open && !editing && !opening && !fNowyDetached);
    RefreshDBButton->setEnabled(open && !editing && !opening);
    // The actions mirror their buttons, so shortcuts and the context menu follow the same rules.
    ActPlatnikZapisz->setEnabled(ZapiszDBBtn->isEnabled());
    ActPlatnikWybierz->setEnabled(WybierzDBBtn->isEnabled());
    ActPlatnikUsun->setEnabled(UsunDBBtn->isEnabled());
    ActPlatnikNowy->setEnabled(NowyDBBtn->isEnabled());
    // Nothing to edit without a row.
    const bool editable = editing || (open && fHelper.RecNo() >= 0);
    for (const TTextBinding& binding : std::as_const(fTextBindings))
        binding.Editor->setReadOnly(!editable);
    DEInfo->setReadOnly(!editable);
}

/*
 * Holds the service window: a sending page and a set-test page, both built in the constructor. The
 * Send button reads a chosen file into memory, copies the certificate storage and hash into the
 * window's own sender, routes each sending step into the log memo, and reports the outcome through
 * ShowSendResult. The two check boxes write straight into the sender's parameters, and the
 * database button connects or disconnects the shared database module. On the set page each check
 * box adds or removes one member, and the whole report is written again after every click.
 */
#include "app/Test.h"

#include "app/ActionGuard.h"
#include "data/DataBase.h"
#include "foundation/KalderAlerts.h"
#include "foundation/KalderFunParms.h"
#include "jpk/KLJPK.h"
#include "jpk/KLJPKInitUpload.h"

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// The title of the window and the caption of every message box it shows.
const QString Title = QStringLiteral("Testy");

// One row of the outcome table: the heading, the text and the icon shown for one send result.
struct TSendResultText
{
    TJPKSendResult Result;
    const char* Instruction;
    const char* Content;
    TKLMessageIcon Icon;
};

// The outcomes a service user needs told apart; any other value is shown with its number.
const TSendResultText SendResultTexts[] = {
    {jpksrNone, "???", "jpksrNone - dlaczego?", kmiWarning},
    {jpksrProcessing, "???", "jpksrProcessing - dlaczego?", kmiWarning},
    {jpksrOK, "jpksrOK", "Wysyłka JPK zakończona sukcesem.", kmiInformation},
    {jpksrExc, "jpksrExc", "Nieoczekiwany wyjątek wew. metody .SendJPK(): ", kmiError},
    {jpksrSocketErr, "jpksrSocketErr", "SocketError.", kmiError},
    {jpksrParseErr, "jpksrParseErr", "Błąd parsowania na jednym z etapów wysyłki.", kmiError},
    {jpksrIUExc, "jpksrIUExc", "Nieoczekiwany wyjątek wew. metody tworzącej InitUpload.", kmiError},
    {jpksrIUSExc, "jpksrIUSExc", "Nieoczekiwany wyjątek wew. metody wysyłającej InitUploadSigned.", kmiError},
    {jpksrPBExc, "jpksrPBExc", "Nieoczekiwany wyjątek wew. metody wysyłającej PutBlob.", kmiError},
    {jpksrFUExc, "jpksrFUExc", "Nieoczekiwany wyjątek wew. metody wysyłającej FinishUpload.", kmiError},
    {jpksrNoJPK, "jpksrNoJPK", "Brak JPK do wysłania.", kmiError},
    {jpksrNoCert, "jpksrNoCert", "Nie wybrano certyfikatu lub wybranych jest więcej niż jeden.", kmiError},
    {jpksrNoInitUpload2Sign, "jpksrNoInitUpload2Sign", "Brak InitUpload do podpisania.", kmiError},
    {jpksrSignErr, "jpksrSignErr", "Błąd podczas próby podpisu InitUpload.", kmiError},
    {jpksrIUWrkNil, "jpksrIUWrkNil", "Nieustawiony obiekt roboczy InitUploadWrk.", kmiError},
    {jpksrIUSWrkNil, "jpksrIUSWrkNil", "Nieustawiony obiekt roboczy InitUploadSignedWrk.", kmiError},
    {jpksrPartsListEmpty, "jpksrPartsListEmpty", "Lista plików zip.aes jest pusta.", kmiError},
    {jpksrPBParamsFailed2Read, "jpksrPBParamsFailed2Read",
     "Nie udało się odczytać co najmniej jednego z parametrów koniecznych do wysłania żądania PutBlob.", kmiError},
    {jpksrPartSendErr, "jpksrPartSendErr",
     "Wysyłka jednej z części zip.aes zakończyła się komunikatem błędu zwróconym przez serwer JPK (parsowanie "
     "odpowiedzi serwera udane).",
     kmiError},
    {jpksrPartSendErrParseErr, "jpksrPartSendErrParseErr",
     "Wysyłka jednej z części zip.aes zakończyła się komunikatem błędu zwróconym przez serwer JPK (parsowanie "
     "odpowiedzi serwera NIEudane).",
     kmiError},
    {jpksrPBWrkNil, "jpksrPBWrkNil", "Nieustawiony obiekt roboczy PutBlobdWrk.", kmiError},
    {jpksrFUParamsFailed2Read, "jpksrFUParamsFailed2Read",
     "Nie udało się odczytać co najmniej jednego z parametrów koniecznych do wysłania żądania FinishUpload.", kmiError},
};

// Scans the table in order and stops at the first row whose result matches. Only jpksrExc gets the
// exception text from SendJPK appended. Any value that is not in the table ends in the generic
// error that shows the value as a number.
void ShowSendResult(TJPKSendResult result, const QString& sExc)
{
    for (const TSendResultText& row : SendResultTexts) {
        if (row.Result != result)
            continue;
        QString content = QString::fromUtf8(row.Content);
        if (result == jpksrExc)
            content += sExc;
        (void)ShowTaskMessage(QString::fromUtf8(row.Instruction), content, QString(), Title, 0, row.Icon);
        return;
    }
    (void)ShowTaskMessage(QStringLiteral("???"),
                          QStringLiteral("Metoda wysyłająca .SendJPK() zwróciła niespodziewany wynik(%1).").arg(int(result)),
                          QString(), Title, 0, kmiError);
}

// The chooser the program installed for the core's file questions; the core offers no reader for
// it, so it is taken and put back at once (one user-interface thread).
TKLFileChooser* InstalledFileChooser()
{
    // No chooser is installed between these two calls, so nothing may run between them.
    TKLFileChooser* chooser = InstallFileChooser(nullptr);
    InstallFileChooser(chooser);
    return chooser;
}

// Indexed by the bool from Contains: false gives 0, " - OFF"; true gives 1, " - ON".
const QString OnOff[2] = {QStringLiteral(" - OFF"), QStringLiteral(" - ON")};

} // namespace

// Each of the three loops walks the ordinals from Low to High and asks about the same member in a
// different way: by the cast ordinal, by its name, and by the member that Enums finds for that
// name. When the name and enum mappings agree, the three sections match line for line. Example,
// with only csxTwo on: "Par 1 - ON", the line for its name ends in " - ON", and the set reads
// "Set=[ Par1 ]".
QString CollectionReport(const TKLCollection<TTestParamsCollection>& collection)
{
    const int low = TEnum<TTestParamsCollection>::Low();
    const int high = TEnum<TTestParamsCollection>::High();
    const QString crlf = QStringLiteral("\r\n");
    // The count of members that are on, before the per-member lines.
    QString text = QStringLiteral("Właczonych: %1").arg(collection.Count()) + crlf;
    for (int i = low; i <= high; ++i)
        text += crlf + QStringLiteral("Par %1").arg(i) + OnOff[collection.Contains(TEnum<TTestParamsCollection>::Cast(i))];
    text += crlf;
    for (int i = low; i <= high; ++i) {
        const QString name = collection.Names(i);
        text += crlf + name + OnOff[collection.Contains(name)];
    }
    text += crlf;
    for (int i = low; i <= high; ++i) {
        const QString name = collection.Names(i);
        text += crlf + QStringLiteral("Par %1/").arg(i) + name + OnOff[collection.Contains(collection.Enums(name))];
    }
    // Each member that is on adds " Par<n> ", so two neighbours give "Set=[ Par0  Par1 ]" with a
    // double space between them.
    text += crlf + crlf + QStringLiteral("Set=[");
    for (int i = low; i <= high; ++i) {
        if (collection.Contains(TEnum<TTestParamsCollection>::Cast(i)))
            text += QStringLiteral(" Par%1 ").arg(i);
    }
    return text + QStringLiteral("]");
}

// The sender object is created here and belongs to the window, apart from the document database.
// Both pages are built first; the check boxes are set from the sender's parameters only after
// that.
TTestMDIModule::TTestMDIModule(TDM& dm, QWidget* parent)
    : TMDIWinChild(parent), fDM(dm), pSendJPK(std::make_unique<TKLSendJPK>())
{
    idOkna = idTest;
    setObjectName(QStringLiteral("TestMDIModule"));
    setWindowTitle(Title);
    SetCloseQuerryDone(true);
    move(0, 0);

    auto* content = new QWidget(this);
    auto* pager = new QTabWidget(content);
    pager->setObjectName(QStringLiteral("AdvOfficePager1"));
    auto* outer = new QVBoxLayout(content);
    outer->addWidget(pager);

    // The sending test.
    auto* sendPage = new QWidget(pager);
    auto* sendLayout = new QVBoxLayout(sendPage);
    auto* inputs = new QFormLayout;
    fCmbBxStorage = new QComboBox(sendPage);
    fCmbBxStorage->setObjectName(QStringLiteral("CmbBx_Storage1"));
    // The only storage offered; its text goes into CertStorage at every send.
    fCmbBxStorage->addItem(QStringLiteral("MY"));
    fCmbBxStorage->setCurrentIndex(0);
    inputs->addRow(QStringLiteral("Magazyn"), fCmbBxStorage);
    fEdtCertSelectByHash = new QLineEdit(sendPage);
    fEdtCertSelectByHash->setObjectName(QStringLiteral("Edt_CertSelectByHash1"));
    fEdtCertSelectByHash->setMaxLength(40);
    inputs->addRow(QStringLiteral("Hash"), fEdtCertSelectByHash);
    sendLayout->addLayout(inputs);

    fChkBxTestMode = new QCheckBox(QStringLiteral("Wysyłka na serwer testowy"), sendPage);
    fChkBxTestMode->setObjectName(QStringLiteral("ChkBx_TestMode"));
    fChkBxCheckSignature = new QCheckBox(QStringLiteral("Sprawdź poprawność podpisu"), sendPage);
    fChkBxCheckSignature->setObjectName(QStringLiteral("ChkBx_CheckSignature"));
    sendLayout->addWidget(fChkBxTestMode);
    sendLayout->addWidget(fChkBxCheckSignature);

    auto* buttons = new QHBoxLayout;
    auto* send = new QPushButton(QStringLiteral("Send JPK"), sendPage);
    send->setObjectName(QStringLiteral("AdvGlassButton7"));
    send->setToolTip(QStringLiteral("PutBlob"));
    auto* clear = new QPushButton(QStringLiteral(".Clear()"), sendPage);
    clear->setObjectName(QStringLiteral("AdvGlassButton8"));
    auto* database = new QPushButton(QStringLiteral("AdvGlowButton1"), sendPage);
    database->setObjectName(QStringLiteral("AdvGlowButton1"));
    buttons->addWidget(send);
    buttons->addWidget(clear);
    buttons->addWidget(database);
    buttons->addStretch();
    sendLayout->addLayout(buttons);

    fMmSendJPKSteps = new QPlainTextEdit(sendPage);
    fMmSendJPKSteps->setObjectName(QStringLiteral("Mm_SendJPKSteps"));
    fMmSendJPKSteps->setReadOnly(true);
    fMmSendJPKSteps->setFont(QFont(QStringLiteral("Courier New")));
    sendLayout->addWidget(fMmSendJPKSteps, 1);
    pager->addTab(sendPage, QStringLiteral("Wysyłka"));
    // An empty second tab with no caption sits between the two pages.
    pager->addTab(new QWidget(pager), QString());

    // The set test.
    auto* collectionPage = new QWidget(pager);
    auto* collectionLayout = new QVBoxLayout(collectionPage);
    auto* group = new QGroupBox(QStringLiteral("CollectionTest"), collectionPage);
    group->setObjectName(QStringLiteral("CollectionTestChckBox"));
    auto* groupLayout = new QVBoxLayout(group);
    // The names are given in list order and label the check boxes through Names(i).
    ParamsCollection = std::make_unique<TKLCollection<TParamsCollection>>(
        QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
    // One check box for each member, from Low to High; the ordinal i is captured so the handler
    // knows which member to switch.
    for (int i = TEnum<TParamsCollection>::Low(); i <= TEnum<TParamsCollection>::High(); ++i) {
        auto* box = new QCheckBox(ParamsCollection->Names(i), group);
        box->setObjectName(QStringLiteral("CollectionTestChckBox%1").arg(i));
        groupLayout->addWidget(box);
        connect(box, &QCheckBox::toggled, this,
                [this, i](bool checked) { RunGuarded([this, i, checked] { CollectionTestChckBoxCheckBoxClick(i, checked); }); });
    }
    collectionLayout->addWidget(group);
    fCollectionTestMemo = new QPlainTextEdit(collectionPage);
    fCollectionTestMemo->setObjectName(QStringLiteral("CollectionTestMemo"));
    fCollectionTestMemo->setReadOnly(true);
    collectionLayout->addWidget(fCollectionTestMemo, 1);
    pager->addTab(collectionPage, QStringLiteral("Kolekcja"));
    setWidget(content);

    // Both boxes are set before their toggled handlers are connected, so the initial state is not
    // written back into the parameters.
    fChkBxCheckSignature->setChecked(pSendJPK->Params().ValidateSignature());
    fChkBxTestMode->setChecked(pSendJPK->Params().TestServerUsed());
    connect(fChkBxTestMode, &QCheckBox::toggled, this, [this](bool checked) { pSendJPK->Params().SetTestServerUsed(checked); });
    connect(fChkBxCheckSignature, &QCheckBox::toggled, this,
            [this](bool checked) { pSendJPK->Params().SetValidateSignature(checked); });
    connect(send, &QPushButton::clicked, this, [this] { RunGuarded([this] { AdvGlassButton7Click(); }); });
    // Clear only empties the log memo and leaves the sender untouched.
    connect(clear, &QPushButton::clicked, fMmSendJPKSteps, &QPlainTextEdit::clear);
    connect(database, &QPushButton::clicked, this, [this] { RunGuarded([this] { AdvGlowButton1Click(); }); });
}

TTestMDIModule::~TTestMDIModule() = default;

bool TTestMDIModule::FormCloseQuery()
{
    return true;
}

void TTestMDIModule::AdvGlassButton7Click()
{
    // Returns quietly when there is no chooser or the user cancels. The chosen file's folder is
    // kept in fOpenDir and becomes the starting folder of the next choice.
    TKLFileChooser* chooser = InstalledFileChooser();
    TKLFileDialogRequest request;
    request.fInitialDir = fOpenDir;
    QString fileName;
    if (chooser == nullptr || !chooser->ChooseFile(request, fileName))
        return;
    const QFileInfo chosen(fileName);
    fOpenDir = chosen.absolutePath();

    QFile file(fileName);
    // An open or read failure throws EKLFunError with the file name and the system's error text,
    // before the sender is touched.
    if (!file.open(QIODevice::ReadOnly))
        throw EKLFunError(QStringLiteral("Nie można otworzyć pliku %1: %2").arg(fileName, file.errorString()));
    const QByteArray content = file.readAll();
    // A short read counts as a failure even when readAll itself reports no error.
    if (content.size() != file.size())
        throw EKLFunError(QStringLiteral("Nie można odczytać pliku %1: %2").arg(fileName, file.errorString()));
    file.close();
    // The sender reads from this in-memory copy, so the file is already closed while it sends. The
    // buffer lasts only until SendJPK returns.
    QBuffer stream;
    stream.setData(content);
    if (!stream.open(QIODevice::ReadOnly))
        throw EKLFunError(QStringLiteral("Nie można odczytać pliku %1.").arg(fileName));

    // Taken from the controls at each send, so edits made since the last send apply.
    pSendJPK->Params().CertStorage = fCmbBxStorage->currentText();
    pSendJPK->Params().CertHash = fEdtCertSelectByHash->text();
    // Installed again at every send, replacing the earlier handler; the sender pointer passed to
    // it is not used.
    pSendJPK->SetOnJPKStep([this](TSendJPKDetails& stepDetails, TKLSendJPK*) { JPKStepToMemo(stepDetails); });
    QString sExc;
    // SendJPK gets only the bare file name without its folder. sExc is filled only for the outcome
    // that shows it.
    const TJPKSendResult result = pSendJPK->SendJPK(&stream, chosen.fileName(), sExc);
    ShowSendResult(result, sExc);
}

// Each step adds one block to the memo: a start marker, the current time in Polish short date and
// long time format, the step's details, a line of 30 asterisks and two empty lines as a separator.
void TTestMDIModule::JPKStepToMemo(const TSendJPKDetails& stepDetails)
{
    const QLocale polish(QLocale::Polish);
    const QDateTime now = QDateTime::currentDateTime();
    fMmSendJPKSteps->appendPlainText(QStringLiteral("***[POCZĄTEK ETAPU WYSYŁKI]***"));
    fMmSendJPKSteps->appendPlainText(QStringLiteral("---[") + polish.toString(now.date(), QLocale::ShortFormat)
                                     + QLatin1Char(' ') + polish.toString(now.time(), QLocale::LongFormat)
                                     + QStringLiteral("]---"));
    fMmSendJPKSteps->appendPlainText(stepDetails.Details2String());
    fMmSendJPKSteps->appendPlainText(QString(30, QLatin1Char('*')));
    fMmSendJPKSteps->appendPlainText(QString());
    fMmSendJPKSteps->appendPlainText(QString());
}

// A toggle: while connected, a click disconnects and stops there. Otherwise it connects, and any
// result other than dbcrOk shows the returned details as an error.
void TTestMDIModule::AdvGlowButton1Click()
{
    if (fDM.IsConnected()) {
        fDM.DBDisconnect();
        return;
    }
    QString details;
    if (fDM.DBConnect(true, details) != dbcrOk)
        (void)ShowTaskMessage(QStringLiteral("Błąd"), details, QString(), Title, 0, kmiError);
}

void TTestMDIModule::CollectionTestChckBoxCheckBoxClick(int checkBoxIndex, bool value)
{
    // An ordinal outside the range changes nothing in the set, but the report is still written
    // again.
    if (checkBoxIndex >= TEnum<TParamsCollection>::Low() && checkBoxIndex <= TEnum<TParamsCollection>::High()) {
        const TParamsCollection member = TEnum<TParamsCollection>::Cast(checkBoxIndex);
        if (value)
            ParamsCollection->Add(member);
        else
            ParamsCollection->Substract(member);
    }
    // The report's line ends are CR LF; the memo breaks lines on either character.
    fCollectionTestMemo->setPlainText(CollectionReport(*ParamsCollection).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

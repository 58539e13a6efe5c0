/*
 * Prepares the first stage of a JPK sending. TJPKObj holds the JPK as a device that can be read in
 * pieces. TKLInitUploadWrk packs that device into encrypted parts, builds the InitUpload metadata
 * document and gets the document signed. CreateInitUploadSigned sets the order: CreateInitUpload
 * fills the parts list and fInitUpload first. Then either SignInitUpload signs with a certificate
 * from a store, or, when the SignMethod setting is 1, TrustedProfileRoundTrip saves the document,
 * opens the signer page and loads back the file the user signed there. Results are small status
 * codes, with the message in an out string.
 */
#include "jpk/KLJPKInitUpload.h"

#include "foundation/KalderAlerts.h"
#include "foundation/KalderFunParms.h"
#include "foundation/LibXmlHandles.h"
#include "foundation/Params.h"
#include "jpk/JPKMetaDataClasses.h"
#include "jpk/JPKXadES.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QStringList>
#include <QTemporaryFile>
#include <QUrl>
#include <algorithm>
#include <climits>
#include <libxml/parser.h>
#include <libxml/tree.h>

namespace {

// Process-wide hooks set through InstallFileChooser and InstallUrlOpener, null until installed.
// The round trip treats a missing chooser as a cancel and a missing opener as an error.
TKLFileChooser* gFileChooser = nullptr;
TKLUrlOpener* gUrlOpener = nullptr;

// Copy step for a stream that has no backing file: one mebibyte per read, so a JPK larger than
// memory is never held whole.
constexpr qint64 cCopyPiece = 1024 * 1024;

// Read callback for libxml2's xmlReaderForIO, whose context is the QIODevice. A negative Qt read
// becomes -1, which the parser takes as an error, and 0 marks the end of input.
int ReadDevicePiece(void* context, char* buffer, int len)
{
    const qint64 read = static_cast<QIODevice*>(context)->read(buffer, len);
    return read < 0 ? -1 : int(read);
}

// A named file is read where it lies; anything else is copied in pieces into a temporary file.
std::unique_ptr<QIODevice> HeldCopy(QIODevice& source)
{
    // The size is taken first so that both branches can check that the whole stream arrived.
    const qint64 size = source.size();
    // A QFile whose name points to a regular file is reopened by name on a second read-only
    // handle, so the caller's device and its position are not touched.
    if (const auto* file = qobject_cast<const QFile*>(&source); file != nullptr && !file->fileName().isEmpty()
                                                                   && QFileInfo(file->fileName()).isFile()) {
        auto held = std::make_unique<QFile>(file->fileName());
        if (!held->open(QIODevice::ReadOnly))
            throw Exception(QStringLiteral("Nie można otworzyć pliku JPK: ") + held->errorString());
        // A size that differs from the one the caller's device reported means the file changed
        // between the two opens.
        if (held->size() != size)
            throw Exception(QStringLiteral("Nie udało się odczytać całego pliku JPK: plik zmienił rozmiar."));
        return held;
    }
    // Buffers, sockets and other devices are copied into a temporary file, which is removed when
    // the returned device is destroyed.
    auto held = std::make_unique<QTemporaryFile>();
    if (!held->open())
        throw Exception(QStringLiteral("Nie można utworzyć pliku tymczasowego na plik JPK: ") + held->errorString());
    QByteArray piece;
    qint64 copied = 0;
    // Reads never ask for more than the reported size remaining. An empty piece ends the loop
    // early: a device that reports 10 MiB but yields 4 MiB stops with copied equal to 4 MiB and
    // fails the check below.
    while (copied < size) {
        piece = source.read(std::min(cCopyPiece, size - copied));
        if (piece.isEmpty())
            break;
        if (held->write(piece) != piece.size())
            throw Exception(QStringLiteral("Nie udało się skopiować pliku JPK: ") + held->errorString());
        copied += piece.size();
    }
    if (copied != size)
        throw Exception(QStringLiteral("Nie udało się odczytać całego pliku JPK: ") + source.errorString());
    // Flush so the data reaches the file before it is read back, and rewind so the holder starts
    // at the first byte.
    if (!held->flush() || !held->seek(0))
        throw Exception(QStringLiteral("Nie udało się skopiować pliku JPK: ") + held->errorString());
    return held;
}

// Settings of the main tree; a key that is not declared reads as its default and is not written.
QString SettingText(const QString& name)
{
    // A missing AppParams tree or an undeclared key gives an empty string.
    const TAppParam* param = AppParams ? AppParams->ByName(name) : nullptr;
    return param ? param->AsString() : QString();
}

int SettingInteger(const QString& name)
{
    // Undeclared keys read as 0, so SignMethod defaults to the certificate path.
    const TAppParam* param = AppParams ? AppParams->ByName(name) : nullptr;
    return param ? param->AsInteger() : 0;
}

void SetSettingText(const QString& name, const QString& value)
{
    // Writing an undeclared key does nothing, so no new setting is ever created here.
    if (TAppParam* param = AppParams ? AppParams->ByName(name) : nullptr)
        param->SetAsString(value);
}

QString FolderWithSeparator(const QString& path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absolutePath() + QDir::separator());
}

// Message for the srF2AKC sign result: the signer's English text followed by advice about the
// card, the reader and the chosen certificate.
const QString cCardAdvice = QStringLiteral(
    "Signing failed: Failed to acquire key context. Sprawdź czy karta kryptograficzna jest poprawnie włożona do "
    "czytnika, a ten podpięty do komputera. Inną możliwą przyczyną wystąpienia tego błędu jest wybór w programie "
    "certyfikatu, którego nie można odnaleźć na karcie kryptograficznej.");

}  // namespace

// Swaps the hook and hands back the previous one so a caller can restore it; ownership never
// passes here.
TKLFileChooser* InstallFileChooser(TKLFileChooser* chooser)
{
    TKLFileChooser* previous = gFileChooser;
    gFileChooser = chooser;
    return previous;
}

TKLUrlOpener* InstallUrlOpener(TKLUrlOpener* opener)
{
    TKLUrlOpener* previous = gUrlOpener;
    gUrlOpener = opener;
    return previous;
}

// Starts empty, so Size() reads 0 and Source() reads jpksNone.
TJPKObj::TJPKObj()
{
    Clear();
}

TJPKObj::~TJPKObj() = default;

// A holder with nothing loaded reports 0, which CreateInitUpload treats as no JPK.
qint64 TJPKObj::Size() const
{
    return fJPK ? fJPK->size() : 0;
}

void TJPKObj::Clear()
{
    // Dropping the device closes it; for a temporary copy it also removes the file.
    fJPK.reset();
    fSource = jpksNone;
    fFileName.clear();
    fFileDir.clear();
}

// A null or empty stream is rejected before anything is cleared, so code 1 leaves an earlier JPK
// in place. Any failure while copying clears the holder and returns 2 with the exception text.
quint8 TJPKObj::LoadFromStream(QIODevice* pJPKStream, const QString& sJPKFileName, QString& sExc)
{
    sExc.clear();
    if (pJPKStream == nullptr || pJPKStream->size() == 0)
        return 1;
    try {
        Clear();
        // A device left part-way through is rewound, because the copy path reads from the current
        // position.
        if (pJPKStream->pos() != 0 && !pJPKStream->seek(0))
            throw Exception(QStringLiteral("Nie można przewinąć strumienia pliku JPK."));
        fJPK = HeldCopy(*pJPKStream);
        // Marked as a stream even when the named file itself is held, and fFileDir stays empty.
        fSource = jpksStream;
        // The name later goes to PackJPK and the metadata, so JPK.xml is used when none is given.
        fFileName = sJPKFileName.isEmpty() ? QStringLiteral("JPK.xml") : sJPKFileName;
        return 0;
    } catch (const std::exception& e) {
        Clear();
        sExc = QString::fromUtf8(e.what());
        return 2;
    }
}

TKLInitUploadWrk::TKLInitUploadWrk()
    : fSigner(std::make_unique<TKLSigner>())
    , fJPK(std::make_unique<TJPKObj>())
    , fJPKZipAESLst(std::make_unique<TFileParts>())
    , fMetaData(std::make_unique<TJPKMetadata>())
{
    // Resets the part size and the certificate and empties input and output, so a new worker
    // starts with no JPK and no documents.
    Clear();
}

TKLInitUploadWrk::~TKLInitUploadWrk() = default;

qsizetype TKLInitUploadWrk::PartCount() const
{
    return fJPKZipAESLst->Count();
}

QString TKLInitUploadWrk::PartName(qsizetype index) const
{
    // The index must lie in 0..PartCount()-1; it is passed to TFileParts as given.
    return (*fJPKZipAESLst)[index].PartName();
}

std::unique_ptr<QIODevice> TKLInitUploadWrk::OpenPart(qsizetype index) const
{
    return (*fJPKZipAESLst)[index].OpenStream();
}

void TKLInitUploadWrk::Clear()
{
    // The part size goes back to DefaultZipPartsSize and the selected certificate is cleared
    // before the data is dropped.
    ResetParamsWorkers();
    ClearInputData();
    ClearOutputData();
}

void TKLInitUploadWrk::ResetParamsWorkers()
{
    fZipPartsSize = DefaultZipPartsSize;
    fSigner->Certificate().ClearCert();
}

void TKLInitUploadWrk::ClearInputData()
{
    fJPK->Clear();
}

void TKLInitUploadWrk::ClearOutputData()
{
    // All outputs are dropped together, so the parts, the metadata and both documents always come
    // from the same packing.
    fJPKZipAESLst->Clear();
    fMetaData->Clear();
    fInitUpload.clear();
    fInitUploadSigned.clear();
}

quint8 TKLInitUploadWrk::CreateInitUpload(QString& sExc)
{
    sExc.clear();
    // Returns 1 without touching the output when no JPK is held.
    if (fJPK->Size() == 0)
        return 1;
    try {
        QIODevice& jpk = *fJPK->JPK();
        // The holder's device may have been read before, so packing starts from its first byte.
        if (!jpk.seek(0))
            throw Exception(QStringLiteral("Nie można przewinąć pliku JPK: ") + jpk.errorString());
        TScrambler scrambler;
        // A fresh AES key and IV for this call. PackJPK encrypts every part with them, and only
        // after packing is the key wrapped with RSA for the metadata.
        scrambler.SetParamsAES();
        // Parts from an earlier call are dropped so that the count written into the metadata
        // matches this packing.
        fJPKZipAESLst->Clear();
        PackJPK(jpk, fJPK->FileName(), fZipPartsSize, scrambler, *fJPKZipAESLst);
        scrambler.Encrypt2RSA();
        const QString encryptionKey = scrambler.EncodeAESKey();
        const QString iv = QString::fromLatin1(scrambler.AESIV().toBase64());
        // Packing left the device at its end, and the metadata reads the JPK again, so it is
        // rewound.
        if (!jpk.seek(0))
            throw Exception(QStringLiteral("Nie można przewinąć pliku JPK: ") + jpk.errorString());
        // The part count is passed as text, and the AES key and IV in their encoded forms.
        fMetaData->Build(*fJPKZipAESLst, jpk, encryptionKey, iv, QString::number(fJPKZipAESLst->Count()),
                         fJPK->FileName());
        // The document is written into fInitUpload through a buffer, and Truncate drops any
        // earlier document. If any step throws, the parts built so far stay in the list and the
        // code is 2.
        QBuffer document(&fInitUpload);
        document.open(QIODevice::WriteOnly | QIODevice::Truncate);
        fMetaData->XML().SaveToStream(document);
        return 0;
    } catch (const std::exception& e) {
        sExc = QString::fromUtf8(e.what());
        return 2;
    }
}

quint8 TKLInitUploadWrk::SignInitUpload(const QString& sCertHash, const QString& sStore, QString& sExc)
{
    sExc.clear();
    // An empty fInitUpload means no document was built. The call then reports 0, signs nothing and
    // leaves fInitUploadSigned unchanged.
    if (fInitUpload.isEmpty())
        return 0;
    try {
        TKLCert& cert = fSigner->Certificate();
        // The certificate is first looked up by hash in the named store; a negative index returns
        // 2 with a message naming both.
        const int position = cert.GetCertIdx(sCertHash, sStore);
        if (position < 0) {
            sExc = QStringLiteral("W magazynie ") + sStore + QStringLiteral(" nie znajduje się certyfikat o funkcji skrótu ")
                   + sCertHash + QStringLiteral(".");
            return 2;
        }
        // The previous selection is dropped before the certificate at the found position is
        // selected.
        cert.ClearCert();
        QString selectText;
        // SelectCert codes 1 to 6 each map to a message. Code 1 passes on SelectCert's own text,
        // and any other non-zero code gets the generic message.
        const quint8 selected = cert.SelectCert(position, sStore, selectText);
        if (selected != 0) {
            switch (selected) {
            case 1:
                sExc = selectText;
                break;
            case 2:
                sExc = QStringLiteral("Podano nazwę nieznanego magazynu (") + sStore + QStringLiteral(").");
                break;
            case 3:
                sExc = QStringLiteral("Wskazany magazyn (") + sStore + QStringLiteral(") nie zawiera certyfikatów.");
                break;
            case 4:
                sExc = QStringLiteral("Wskazany magazyn (") + sStore + QStringLiteral(") nie zawiera certyfikatu o podanym skrócie (")
                       + sCertHash + QStringLiteral(").");
                break;
            case 5:
                sExc = QStringLiteral("Próba wczytania wskazanego certyfikatu nie powiodła się - nie udało się usunąć "
                                      "informacji o poprzednim certyfikacie.");
                break;
            case 6:
                sExc = QStringLiteral("Próba wczytania certyfikatu zakończona porażką (magazyn pamięciowy zawiera 0 lub "
                                      "więcej niż 1 certyfikat).");
                break;
            default:
                sExc = QStringLiteral("Próba wyboru certyfikatu zakończyła się niespodziewanym wynikiem (")
                       + QString::number(selected) + QStringLiteral(")");
            }
            return 2;
        }
        // Signing goes on only when exactly one certificate is selected; otherwise SelectCert's
        // text becomes the message.
        if (cert.SelectedCount() != 1) {
            sExc = selectText;
            return 2;
        }
        QString signText;
        QByteArray output;
        // The output becomes fInitUploadSigned only on srOk. Every sign failure gives 4, and an
        // exception anywhere in the method gives 3.
        const TKLSignResult result = fSigner->SignDocJPK(fInitUpload, output, true, signText);
        switch (result) {
        case srOk:
            fInitUploadSigned = output;
            return 0;
        case srF2AKC:
            sExc = cCardAdvice;
            return 4;
        case srExc:
            sExc = signText;
            return 4;
        default:
            sExc = QStringLiteral("Próba podpisu zwróciła niespodziewany wynik (") + QString::number(int(result))
                   + QStringLiteral(").");
            return 4;
        }
    } catch (const std::exception& e) {
        sExc = QString::fromUtf8(e.what());
        return 3;
    }
}

// Builds and then signs in one call, translating the codes. From creation, 1 stays 1 and 2 becomes
// 4; from signing, 2 stays 2 and 3 or 4 become 5.
quint8 TKLInitUploadWrk::CreateInitUploadSigned(const QString& sCertHash, const QString& sStore, QString& sExc)
{
    sExc.clear();
    QString createText;
    const quint8 created = CreateInitUpload(createText);
    if (created == 1)
        return 1;
    if (created == 2) {
        sExc = createText;
        return 4;
    }
    if (created != 0) {
        sExc = QStringLiteral("Metoda .CreateInitUpload() zwróciła niespodziewany wynik (") + QString::number(created)
               + QStringLiteral(")");
        return 4;
    }
    quint8 signedResult = 0;
    QString signText;
    // SignMethod 1 takes the trusted-profile round trip: a cancel there returns 3 and ends as 5,
    // and its exceptions are not caught here, so they reach the caller. Any other value, including
    // an undeclared setting, signs with the certificate.
    if (SettingInteger(QStringLiteral("SignMethod")) == 1)
        signedResult = TrustedProfileRoundTrip();
    else
        signedResult = SignInitUpload(sCertHash, sStore, signText);
    switch (signedResult) {
    case 0:
        return 0;
    case 2:
        sExc = signText;
        return 2;
    case 3:
    case 4:
        sExc = signText;
        return 5;
    default:
        sExc = QStringLiteral("Metoda .CreateInitUpload() zwróciła niespodziewany wynik (") + QString::number(signedResult)
               + QStringLiteral(")");
        return 5;
    }
}

QString TKLInitUploadWrk::TrustedProfileUrl(const QString& host)
{
    // Trailing slashes are stripped, so a host given with or without a final slash yields a single
    // slash before the path.
    QString base = host.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // The document goes to this page: only the government's service over HTTPS may get it.
    const QUrl parsed(base);
    // An invalid URL, any scheme other than https, or a URL without a host throws EKLAPPError
    // quoting the host as given.
    if (!parsed.isValid() || parsed.scheme() != QLatin1String("https") || parsed.host().isEmpty())
        throw EKLAPPError(QStringLiteral("Adres usługi profilu zaufanego musi być adresem https (") + host + QStringLiteral(")."));
    QString url = base + QStringLiteral("/uslugi/signer/upload?xFormsAppName=SIGNER");
    // Double quotes are percent-encoded after validation, so the returned address never contains
    // one.
    url.replace(QLatin1Char('"'), QStringLiteral("%22"));
    return url;
}

// Only the first occurrence of each of the six element names counts, wherever it sits in the tree.
// Reading stops once all six are found or the document ends.
QString TKLInitUploadWrk::JPKDescription(QIODevice& jpk)
{
    // The reader starts at the device's current position, so the device is rewound first;
    // afterwards it is left wherever reading stopped.
    if (!jpk.seek(0))
        throw EKLXmlError(QStringLiteral("Nie można przewinąć pliku JPK: ") + jpk.errorString());
    // The reader keeps only the current element's subtree, so the memory stays small for any size.
    const TXmlTextReaderHandle reader(xmlReaderForIO(ReadDevicePiece, nullptr, &jpk, nullptr, nullptr,
                                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!reader)
        throw EKLXmlError(QStringLiteral("Plik JPK nie jest poprawnym dokumentem XML."));
    const QStringList wanted{QStringLiteral("KodFormularza"), QStringLiteral("PelnaNazwa"), QStringLiteral("ImiePierwsze"),
                             QStringLiteral("Nazwisko"), QStringLiteral("DataOd"), QStringLiteral("DataDo")};
    QHash<QString, QString> found;
    // step keeps the last xmlTextReaderRead result: 1 for a node, 0 for the end, negative for a
    // parse error.
    int step = 0;
    while (found.size() < wanted.size() && (step = xmlTextReaderRead(reader.get())) == 1) {
        // A JPK has no document type; one with entity declarations could make the texts read
        // below expand without bound.
        if (xmlTextReaderNodeType(reader.get()) == XML_READER_TYPE_DOCUMENT_TYPE)
            throw EKLXmlError(QStringLiteral("Plik JPK zawiera niedozwoloną deklarację typu dokumentu."));
        if (xmlTextReaderNodeType(reader.get()) != XML_READER_TYPE_ELEMENT)
            continue;
        const QString name = QString::fromUtf8(reinterpret_cast<const char*>(xmlTextReaderConstLocalName(reader.get())));
        // Names are matched on the local name, so a namespace prefix does not matter; a repeated
        // element keeps its first value.
        if (!wanted.contains(name) || found.contains(name))
            continue;
        // Expanding builds the element's subtree, so its content includes the text of all its
        // descendants.
        const xmlNodePtr element = xmlTextReaderExpand(reader.get());
        if (element == nullptr)
            throw EKLXmlError(QStringLiteral("Plik JPK nie jest poprawnym dokumentem XML."));
        const TXmlCharHandle content(xmlNodeGetContent(element));
        found.insert(name, QString::fromUtf8(reinterpret_cast<const char*>(content.get())));
    }
    // Only a parse error raises. A clean end with some names missing still gives a description
    // from what was found.
    if (step < 0)
        throw EKLXmlError(QStringLiteral("Plik JPK nie jest poprawnym dokumentem XML."));
    // Form code F, full name N and dates A and B give "F , N , [A do B]". Without a full name but
    // with both first name and surname, the second part is "I S". The dates are added only when
    // both are present.
    QString description = found.value(QStringLiteral("KodFormularza"));
    if (found.contains(QStringLiteral("PelnaNazwa")))
        description += QStringLiteral(" , ") + found.value(QStringLiteral("PelnaNazwa"));
    else if (found.contains(QStringLiteral("ImiePierwsze")) && found.contains(QStringLiteral("Nazwisko")))
        description += QStringLiteral(" , ") + found.value(QStringLiteral("ImiePierwsze")) + QStringLiteral(" ")
                       + found.value(QStringLiteral("Nazwisko"));
    if (found.contains(QStringLiteral("DataOd")) && found.contains(QStringLiteral("DataDo")))
        description += QStringLiteral(" , [") + found.value(QStringLiteral("DataOd")) + QStringLiteral(" do ")
                       + found.value(QStringLiteral("DataDo")) + QStringLiteral("]");
    return description;
}

quint8 TKLInitUploadWrk::TrustedProfileRoundTrip()
{
    // Needs a held JPK. The description is read first, so broken XML or a document type
    // declaration raises before any dialog.
    const QString description = JPKDescription(*fJPK->JPK());
    const QString filter = QStringLiteral("Pliki XML |*.xml");

    TKLFileDialogRequest save;
    save.fSave = true;
    save.fFileName = QStringLiteral("InitUpload.xml");
    save.fFilter = filter;
    save.fDefaultExt = QStringLiteral("xml");
    save.fTitle = QStringLiteral("Zapisz Metadane ( ") + description + QStringLiteral(" )");
    // The save dialog opens in the folder remembered from the last round trip.
    save.fInitialDir = SettingText(QStringLiteral("SignTempSaveLocation"));
    QString savePath;
    // With no chooser installed, or when the dialog is cancelled, the call returns 3.
    if (gFileChooser == nullptr || !gFileChooser->ChooseFile(save, savePath))
        return 3;
    // QSaveFile replaces the target only on commit, so a failed write leaves an existing file at
    // that path as it was.
    QSaveFile saved(savePath);
    if (!saved.open(QIODevice::WriteOnly) || saved.write(fInitUpload) != fInitUpload.size() || !saved.commit())
        throw EKLAPPError(QStringLiteral("Nie można zapisać pliku ") + savePath + QStringLiteral(": ") + saved.errorString());
    // The folder is remembered only after the file was fully written.
    SetSettingText(QStringLiteral("SignTempSaveLocation"), FolderWithSeparator(savePath));

    const QString host = SettingText(TrustedProfileHostSetting);
    // An empty or undeclared host setting falls back to DefaultTrustedProfileHost; a host that
    // fails validation raises.
    const QString url = TrustedProfileUrl(host.isEmpty() ? DefaultTrustedProfileHost : host);
    if (gUrlOpener == nullptr || !gUrlOpener->OpenUrl(url))
        throw EKLAPPError(QStringLiteral("Nie można otworzyć strony ") + url + QStringLiteral("."));

    const QString content = QStringList{QStringLiteral("1. Poczekaj na otwarcie strony."),
                                        QStringLiteral("2. Wczytaj zapisany przed chwilą plik."),
                                        QStringLiteral("3. Podpisz plik za pomocą profilu zaufanego i zapisz go na dysku"),
                                        QStringLiteral("4. Kliknij OK w tym oknie, aby wczytać pobrany plik"),
                                        QString(),
                                        QStringLiteral("   Aby dowiedzieć się więcej wybierz \"Pomoc\" z głównego menu.")}
                                .join(QStringLiteral("\r\n"));
    // Only the first button continues. Any other answer counts as a cancel and returns 3.
    if (ShowTaskMessage(QStringLiteral("Profil zaufany"), content, QString(), QStringLiteral("Profil zaufany"), 1, 0, 0)
        != TaskMessageFirstButton)
        return 3;

    // The load request copies the save request, keeping its default name, filter and extension.
    TKLFileDialogRequest load = save;
    load.fSave = false;
    load.fTitle = QStringLiteral("Wczytaj podpisane Metadane ( ") + description + QStringLiteral(" )");
    const QString lastLoad = SettingText(QStringLiteral("SignTempLoadLocation"));
    // The first load starts in the save folder, where the unsigned file was just written.
    load.fInitialDir = lastLoad.isEmpty() ? SettingText(QStringLiteral("SignTempSaveLocation")) : lastLoad;
    QString loadPath;
    // Cancelling the load dialog returns 3 and leaves fInitUploadSigned as it was.
    if (!gFileChooser->ChooseFile(load, loadPath))
        return 3;
    QFile signedFile(loadPath);
    if (!signedFile.open(QIODevice::ReadOnly))
        throw EKLAPPError(QStringLiteral("Nie można odczytać pliku ") + loadPath + QStringLiteral(": ") + signedFile.errorString());
    // The whole file is read into memory, and a short read raises instead of keeping part of the
    // document.
    const QByteArray signedBytes = signedFile.readAll();
    if (signedBytes.size() != signedFile.size())
        throw EKLAPPError(QStringLiteral("Nie można odczytać pliku ") + loadPath + QStringLiteral(": ") + signedFile.errorString());
    // The loaded bytes become the signed document unchanged.
    fInitUploadSigned = signedBytes;
    SetSettingText(QStringLiteral("SignTempLoadLocation"), FolderWithSeparator(loadPath));
    return 0;
}

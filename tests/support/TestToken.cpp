/*
 * Builds softhsm2 tokens for tests by running softhsm2-util and pkcs11-tool as child processes,
 * and answers secret prompts from a script. Prepare writes a softhsm2 configuration and points
 * SOFTHSM2_CONF at it, Create then initialises a token and stores the certificate and, optionally,
 * its key under one id, and Delete removes a token by its label. Any tool failure ends the test
 * program through qFatal with that tool's output.
 */
#include "tests/support/TestToken.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtGlobal>

namespace
{
void Run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    // Merging the channels lets the single readAll below report both stdout and stderr of a failed
    // tool.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // A timeout after 60 seconds, a crash or a non-zero exit code all count as failure.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        qFatal("test token: %s failed: %s", qPrintable(program), process.readAll().constData());
}

// pkcs11-tool takes the key as DER PKCS#8, which is the PEM's body decoded.
QByteArray PemBody(const QByteArray& pem)
{
    QByteArray body;
    // The BEGIN and END marker lines are dropped and the trimmed base64 lines joined before
    // decoding.
    for (const QByteArray& line : pem.split('\n'))
        if (!line.startsWith("-----"))
            body += line.trimmed();
    return QByteArray::fromBase64(body);
}
} // namespace

QString TTestToken::ModulePath()
{
    // The two install locations are tried in order and the first that exists wins.
    for (const char* path : {"/usr/lib/softhsm/libsofthsm2.so", "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"})
        if (QFile::exists(QString::fromLatin1(path)))
            return QString::fromLatin1(path);
    qFatal("test token: softhsm2 is not installed");
}

void TTestToken::Prepare(const QString& folder)
{
    const QString tokens = QDir(folder).filePath(QStringLiteral("tokens"));
    if (!QDir().mkpath(tokens))
        qFatal("test token: cannot create %s", qPrintable(tokens));
    const QString conf = QDir(folder).filePath(QStringLiteral("softhsm2.conf"));
    // Token data goes into the tokens folder created above, so each prepared folder starts without
    // tokens.
    TTestCertificate::WriteFile(conf, "directories.tokendir = " + QFile::encodeName(tokens)
                                          + "\nobjectstore.backend = file\nlog.level = ERROR\nslots.removable = false\n");
    qputenv("SOFTHSM2_CONF", QFile::encodeName(conf));
}

void TTestToken::Create(const QString& label, const QByteArray& pin, const TTestCertificate& certificate, bool withKey)
{
    // The key and certificate files live only as long as this folder, which is removed when Create
    // returns.
    QTemporaryDir work;
    if (!work.isValid())
        qFatal("test token: no temporary folder");
    const QString key = work.filePath(QStringLiteral("key.der"));
    const QString cert = work.filePath(QStringLiteral("cert.der"));
    TTestCertificate::WriteFile(key, PemBody(certificate.KeyPem()));
    TTestCertificate::WriteFile(cert, certificate.CertDer());
    // --free picks the first uninitialised slot. The security officer PIN is a fixed value, and
    // only the user PIN is chosen by the caller.
    Run(QStringLiteral("softhsm2-util"), {QStringLiteral("--init-token"), QStringLiteral("--free"), QStringLiteral("--label"),
                                          label, QStringLiteral("--so-pin"), QStringLiteral("87654321"),
                                          QStringLiteral("--pin"), QString::fromLatin1(pin)});
    const QStringList login{QStringLiteral("--module"), ModulePath(), QStringLiteral("--token-label"), label,
                            QStringLiteral("--login"), QStringLiteral("--pin"), QString::fromLatin1(pin)};
    // Key and certificate share id 01, so the certificate can be matched to its key. Without the
    // key the token holds the certificate alone.
    if (withKey)
        Run(QStringLiteral("pkcs11-tool"), login + QStringList{QStringLiteral("--write-object"), key, QStringLiteral("--type"),
                                                           QStringLiteral("privkey"), QStringLiteral("--id"), QStringLiteral("01"),
                                                           QStringLiteral("--label"), QStringLiteral("signkey"),
                                                           QStringLiteral("--usage-sign")});
    Run(QStringLiteral("pkcs11-tool"), login + QStringList{QStringLiteral("--write-object"), cert, QStringLiteral("--type"),
                                                           QStringLiteral("cert"), QStringLiteral("--id"), QStringLiteral("01"),
                                                           QStringLiteral("--label"), QStringLiteral("signcert")});
}

void TTestToken::Delete(const QString& label)
{
    Run(QStringLiteral("softhsm2-util"), {QStringLiteral("--delete-token"), QStringLiteral("--token"), label});
}

bool TScriptedSecretPrompt::AskSecret(const QString& title, const QString& prompt, QByteArray& secret)
{
    // Every question is recorded as "title: prompt", even one that gets no answer.
    Asked << title + QStringLiteral(": ") + prompt;
    if (Answers.isEmpty())
        return false;
    // Answers are used first in, first out. When none is left, secret is not touched.
    secret = Answers.takeFirst();
    return true;
}

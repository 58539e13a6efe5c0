#pragma once
#include "platform/TCertStore.h"
#include "tests/support/TestPki.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// softhsm2 tokens made by the test itself in a folder of its own, so no token of the machine is
// touched and each run starts empty.
class TTestToken
{
public:
    // softhsm2's module, loaded directly: the p11-kit proxy would also load every other module.
    [[nodiscard]] static QString ModulePath();
    // Points softhsm2 at a fresh token folder below folder. The module reads its configuration once
    // per process, so call this before the first token call of the test program.
    static void Prepare(const QString& folder);
    // An initialised token with that label and user PIN, holding the certificate and (unless
    // withKey is false) its key under one id. softhsm2 leaves one more blank slot beside it.
    static void Create(const QString& label, const QByteArray& pin, const TTestCertificate& certificate,
                       bool withKey = true);
    static void Delete(const QString& label);
};

// A scripted stand-in for the password and PIN dialog: answers in order, then gives up.

class TScriptedSecretPrompt : public TCertSecretPrompt
{
public:
    QList<QByteArray> Answers;
    QStringList Asked;
    bool AskSecret(const QString& title, const QString& prompt, QByteArray& secret) override;
};

#include "app/CertSecretPrompt.h"

#include "app/PasswordInput.h"

namespace {

void WipeBytes(QByteArray& bytes)
{
    if (!bytes.isEmpty()) {
        bytes.detach();
        bytes.fill('\0');
    }
    bytes.clear();
}

} // namespace

TKLCertSecretDialogPrompt::TKLCertSecretDialogPrompt(TKLPasswordInput& input)
    : fInput(input)
{
}

bool TKLCertSecretDialogPrompt::AskSecret(const QString& title, const QString& prompt, QByteArray& secret)
{
    // An answer left over from an earlier question must not survive a cancel.
    WipeBytes(secret);
    QString password;
    const bool given = fInput.AskPassword(TKLPasswordRequest{title, prompt, QString()}, password);
    // OpenSSL and PKCS#11 take the secret as UTF-8 bytes; the typed text is wiped at once, so the
    // only copy left is the caller's, which it cleanses once used.
    if (given)
        secret = password.toUtf8();
    WipePassword(password);
    return given;
}

#pragma once
#include "platform/TCertStore.h"

struct TKLPasswordInput;

// Asks for the password of a key file or the PIN of a token with the program's password dialog.
class TKLCertSecretDialogPrompt : public TCertSecretPrompt
{
public:
    // input (the dialog in the program) stays owned by the caller and must outlive the prompt.
    explicit TKLCertSecretDialogPrompt(TKLPasswordInput& input);
    bool AskSecret(const QString& title, const QString& prompt, QByteArray& secret) override;

private:
    TKLPasswordInput& fInput;
};

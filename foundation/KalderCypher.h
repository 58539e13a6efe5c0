#pragma once
#include <QByteArray>
#include <QString>

// Enciphers the short texts that must not be stored in clear: hidden settings, enciphered ini
// values, enciphered fields of the database's Info table. Texts become bytes as UTF-8, so Polish
// letters survive a round trip. The routines do not check what they decipher: a wrong key or a
// damaged text yields a garbled result, not an error.
//
// The routines live in a namespace of their own because KalderFunParms offers wrappers of the same
// names to the rest of the program.
namespace KalderCypher {

// Data when its length is a non-zero multiple of blockSize, otherwise Data extended with zero
// bytes to the next multiple (an empty Data becomes one block of zero bytes).
[[nodiscard]] QByteArray PadWithZeros(const QByteArray& data, qsizetype blockSize);

// Base64 cipher text in, text out; RC4 keyed with the SHA-1 digest of keyText (of DefaultKey()
// when keyText is empty). Invalid base64 is decoded as far as it goes.
[[nodiscard]] QString Rc4DecryptText(const QString& cipherText, const QString& keyText);

// AES in CBC mode over the zero-padded text, base64 outside. An empty key or vector means
// DefaultKey() or DefaultIV(); the key's length in bytes picks AES-128, -192 or -256.
[[nodiscard]] QString AesCbcEncrypt(const QString& plainText, const QString& key, const QString& iv);
// Removes the zero padding, and only that: blanks at the end of the text itself stay.
[[nodiscard]] QString AesCbcDecrypt(const QString& cipherText, const QString& key, const QString& iv);

// 1 the default key text, 2 the default vector text, deciphered from the stored pair; empty for
// any other selector or a pair without a key.
[[nodiscard]] QString GetDefaultKeyPart(int selector);

// Empty before KalderCypherInit() and after KalderCypherDone().
[[nodiscard]] QString DefaultKey();
[[nodiscard]] QString DefaultIV();

} // namespace KalderCypher

// Sets DefaultKey() and DefaultIV(); the program calls it first thing at start-up, before the ini
// file is read, since enciphered ini values need the default key. Until then the AES routines
// refuse to work under the defaults rather than encipher under an all-zero key.
void KalderCypherInit();
// Wipes the default key and vector from memory at shutdown.
void KalderCypherDone();

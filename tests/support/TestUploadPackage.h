#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

// An upload package made the way the gateway expects, without the program's own packer: the zip
// tool, OpenSSL and a plain InitUpload document. The gateway requests can so be tested on their
// own, and their results compared with a package nobody under test produced.
struct TTestUploadPackage
{
    QString JpkPath;            // the JPK file, named as its archive entry
    QByteArray InitUpload;      // the unsigned InitUpload document
    QStringList PartNames;      // "<name>.zip.001.aes", ...
    QStringList PartPaths;      // the encrypted parts, in order

    // Packs the JPK into parts of at most partSize archive bytes, with the AES key wrapped for the
    // gateway certificate given as PEM. Fails the test program when a tool or a write fails.
    [[nodiscard]] static TTestUploadPackage Make(const QString& folder, const QString& fileName, const QByteArray& jpk,
                                                 qint64 partSize, const QByteArray& gatewayCertPem);
};

// A small JPK_VAT-like document with Polish letters, about the given size.
[[nodiscard]] QByteArray SampleJpk(qint64 approximateSize = 4096);

#pragma once
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// What the Windows Installer database tells about installed products, read from a data file of
// our own: there is no installer database on Linux, so whoever installs a product whose place the
// setup program must know (Office with its Excel component) records it in "InstallerData.json"
// beside the registry stand-in's hives (TRegistryStore::DefaultFolder()):
//
//     {"Products": [{"ProductCode": "{90160000-0011-0000-0000-0000000FF1CE}",
//                    "Properties": {"InstalledProductName": "...", "VersionString": "16.0.4266.1001"},
//                    "Components": [{"ComponentCode": "{C845E028-...}", "Path": "/opt/.../EXCEL.EXE",
//                                    "State": 3}]}]}
//
// Products and components enumerate in file order; codes compare without regard to case. A
// component's "State" is the installer's install state (3 local, 4 source; 3 when left out).
// A missing file is a machine without such products. A file that cannot be read or is not that
// shape counts the same: the installer's queries fail and give empty answers.
class TInstallerData
{
public:
    [[nodiscard]] static QString FileName();
    // A fresh read of FileName(): nothing is cached between queries.
    [[nodiscard]] static TInstallerData Load();
    [[nodiscard]] static TInstallerData FromJson(const QByteArray& json);

    [[nodiscard]] QStringList ProductCodes() const;
    // Every component code once, in the order of the products that carry them.
    [[nodiscard]] QStringList ComponentCodes() const;
    // The component's path in that product when it is installed locally or runs from source.
    [[nodiscard]] QString ComponentPath(const QString& productCode, const QString& componentCode) const;
    // The same in the first product carrying the component.
    [[nodiscard]] QString LocateComponent(const QString& componentCode) const;
    // The first product carrying the component; empty when none does.
    [[nodiscard]] QString ProductCodeOf(const QString& componentCode) const;
    [[nodiscard]] QString ProductInfo(const QString& productCode, const QString& property) const;

private:
    struct TComponent
    {
        QString Code;
        QString Path;
        int State = 0;
    };
    struct TProduct
    {
        QString Code;
        QMap<QString, QString> Properties;
        QList<TComponent> Components;
    };
    [[nodiscard]] const TProduct* FindProduct(const QString& productCode) const;
    [[nodiscard]] static const TComponent* FindComponent(const TProduct& product, const QString& componentCode);

    QList<TProduct> fProducts;
};

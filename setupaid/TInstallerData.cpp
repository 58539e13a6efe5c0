/*
 * Parses InstallerData.json into an in-memory list of products, each with its properties and
 * components, and answers installer-style queries from that copy. Load reads the file afresh on
 * each call and hands its bytes to FromJson. Every query walks fProducts linearly through
 * FindProduct and FindComponent. These compare codes case-insensitively and return the first
 * match, so a duplicated code is shadowed by its earlier entry.
 */
#include "setupaid/TInstallerData.h"

#include "platform/TRegistryStore.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <utility>

namespace {

// These are the only two states for which ComponentPath hands out a path.
constexpr int InstallStateLocal = 3;
constexpr int InstallStateSource = 4;

bool SameCode(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

QString TInstallerData::FileName()
{
    return TRegistryStore::DefaultFolder() + QStringLiteral("/InstallerData.json");
}

TInstallerData TInstallerData::Load()
{
    QFile file(FileName());
    // A file that cannot be opened gives an empty data set, so every query answers with an empty
    // text or list.
    if (!file.open(QIODevice::ReadOnly))
        return TInstallerData();
    return FromJson(file.readAll());
}

TInstallerData TInstallerData::FromJson(const QByteArray& json)
{
    TInstallerData data;
    // Invalid JSON gives a null document whose object() is empty. Parsing then yields no products
    // instead of failing.
    const QJsonDocument document = QJsonDocument::fromJson(json);
    const QJsonArray products = document.object().value(QLatin1String("Products")).toArray();
    for (const QJsonValue& productValue : products) {
        const QJsonObject productObject = productValue.toObject();
        TProduct product;
        product.Code = productObject.value(QLatin1String("ProductCode")).toString();
        // A product without a code is dropped with its properties and components. A product with a
        // code but no components is kept.
        if (product.Code.isEmpty())
            continue;
        const QJsonObject properties = productObject.value(QLatin1String("Properties")).toObject();
        for (auto it = properties.begin(); it != properties.end(); ++it)
            product.Properties.insert(it.key(), it.value().toString());
        const QJsonArray components = productObject.value(QLatin1String("Components")).toArray();
        for (const QJsonValue& componentValue : components) {
            const QJsonObject componentObject = componentValue.toObject();
            TComponent component;
            component.Code = componentObject.value(QLatin1String("ComponentCode")).toString();
            component.Path = componentObject.value(QLatin1String("Path")).toString();
            // A missing or non-numeric "State" counts as local (3), so such a component's path is
            // returned.
            component.State = componentObject.value(QLatin1String("State")).toInt(InstallStateLocal);
            if (!component.Code.isEmpty())
                product.Components.append(component);
        }
        data.fProducts.append(std::move(product));
    }
    return data;
}

QStringList TInstallerData::ProductCodes() const
{
    QStringList codes;
    for (const TProduct& product : fProducts)
        codes.append(product.Code);
    return codes;
}

QStringList TInstallerData::ComponentCodes() const
{
    QStringList codes;
    for (const TProduct& product : fProducts) {
        for (const TComponent& component : product.Components) {
            // Duplicates are dropped case-insensitively, and the first spelling seen is kept.
            // ProductCodes does no such deduplication.
            if (!codes.contains(component.Code, Qt::CaseInsensitive))
                codes.append(component.Code);
        }
    }
    return codes;
}

QString TInstallerData::ComponentPath(const QString& productCode, const QString& componentCode) const
{
    const TProduct* product = FindProduct(productCode);
    const TComponent* component = product ? FindComponent(*product, componentCode) : nullptr;
    // Any other state, or an unknown product or component, gives an empty text even when a Path
    // was recorded.
    if (!component || (component->State != InstallStateLocal && component->State != InstallStateSource))
        return QString();
    return component->Path;
}

QString TInstallerData::LocateComponent(const QString& componentCode) const
{
    // Only the first product carrying the component is consulted. If its copy is in another state,
    // a later product holding a local copy is not tried.
    const QString productCode = ProductCodeOf(componentCode);
    return productCode.isEmpty() ? QString() : ComponentPath(productCode, componentCode);
}

QString TInstallerData::ProductCodeOf(const QString& componentCode) const
{
    for (const TProduct& product : fProducts) {
        if (FindComponent(product, componentCode))
            return product.Code;
    }
    return QString();
}

QString TInstallerData::ProductInfo(const QString& productCode, const QString& property) const
{
    const TProduct* product = FindProduct(productCode);
    return product ? product->Properties.value(property) : QString();
}

const TInstallerData::TProduct* TInstallerData::FindProduct(const QString& productCode) const
{
    for (const TProduct& product : fProducts) {
        if (SameCode(product.Code, productCode))
            return &product;
    }
    return nullptr;
}

const TInstallerData::TComponent* TInstallerData::FindComponent(const TProduct& product, const QString& componentCode)
{
    for (const TComponent& component : product.Components) {
        if (SameCode(component.Code, componentCode))
            return &component;
    }
    return nullptr;
}

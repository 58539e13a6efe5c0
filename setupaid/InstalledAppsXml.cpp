/*
 * Records programs found on the machine in an XML file, one element per family under
 * STARTUP.INSTALLEDAPPS, and offers two small helpers that read or add one node's text. Each
 * family is searched through the TMSI object. It is then written by its own load, edit and save of
 * the file. A family whose search or write fails is skipped while the others are still written.
 */
#include "setupaid/InstalledAppsXml.h"

#include "foundation/KalderBaseXml.h"
#include "foundation/KalderFunParms.h"
#include "setupaid/KalderMsiLibW.h"
#include "setupaid/SetupAidFunParms.h"

#include <libxml/tree.h>

#include <functional>

namespace {

void RemoveChildren(xmlNode* element)
{
    // Each first child is unlinked while a TXmlNodeHandle holds it. Unlinking makes the next
    // sibling the first child, so the loop ends when none is left.
    while (element->children) {
        TXmlNodeHandle child(element->children);
        xmlUnlinkNode(child.get());
    }
}

void AppendEntries(xmlNode* element, const QStringList& entries)
{
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString& entry = entries.at(i);
        // Split at the first '=': C:\Apps\X=X 2.0 gives <APP1 NAME="X 2.0">C:\Apps\X</APP1>.
        // Without '=', indexOf gives -1, and left(-1) and mid(0) both yield the whole entry, so it
        // serves as both folder and name.
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        const QByteArray name = QStringLiteral("APP%1").arg(i + 1).toUtf8();
        const QByteArray folder = entry.left(equals).toUtf8();
        const QByteArray display = entry.mid(equals + 1).toUtf8();
        // xmlNewTextChild escapes the folder; the attribute is escaped when the file is written.
        xmlNode* app = xmlNewTextChild(element, nullptr, reinterpret_cast<const xmlChar*>(name.constData()),
                                       reinterpret_cast<const xmlChar*>(folder.constData()));
        if (!app || !xmlSetProp(app, reinterpret_cast<const xmlChar*>("NAME"),
                                reinterpret_cast<const xmlChar*>(display.constData())))
            throw EKLXmlError(QStringLiteral("Out of memory"));
    }
}

// One family's entries; a failing search leaves its element alone.
void WriteFamily(const QString& xmlFile, const QString& elementPath, const std::function<QStringList()>& search)
{
    QStringList entries;
    // A failed search is told apart from an empty result: an empty list removes the element, while
    // an exception leaves it as it is.
    try {
        entries = search();
    } catch (const std::exception&) {
        return;
    }
    XMLWriteAppsElement(xmlFile, elementPath, entries);
}

QStringList ProductEntries(const TMSI& msi, std::initializer_list<TOskeltProductSymbol> symbols)
{
    QStringList entries;
    // The same list goes to every call, in the order the symbols are given.
    for (const TOskeltProductSymbol symbol : symbols)
        msi.GetOskeltProductList(symbol, entries);
    return entries;
}

} // namespace

void XMLWriteAppsElement(const QString& xmlFile, const QString& elementPath, const QStringList& entries)
{
    try {
        TKLBaseXml document;
        document.LoadFromFile(xmlFile);
        xmlNode* root = document.Root();
        if (!root)
            return;
        xmlNode* element = FindNodeByPath(root, elementPath);
        if (element) {
            // Old entries always go first, so the element ends up holding exactly the new list.
            RemoveChildren(element);
            // The root element itself is kept: without it the file would not be XML any more.
            if (entries.isEmpty() && element != root) {
                TXmlNodeHandle removed(element);
                xmlUnlinkNode(removed.get());
            } else {
                AppendEntries(element, entries);
            }
        } else {
            // A missing element stays missing when there is nothing to list, and the file is not
            // saved.
            if (entries.isEmpty())
                return;
            AppendEntries(SetNodeByPath(root, elementPath, QString()), entries);
        }
        // Any exception, from loading through saving, ends this one family's write quietly.
        document.SaveToFile(xmlFile);
    } catch (const std::exception&) {
        // The element is not written; the other families still are.
    }
}

void XMLSaveInstalledAppsFile(const TMSI& msi, const QString& xmlFile)
{
    // No file name means nothing is searched.
    if (xmlFile.isEmpty())
        return;
    // Each family below loads and saves the file on its own, so the file is rewritten once per
    // family that changed.
    WriteFamily(xmlFile, QStringLiteral("STARTUP.INSTALLEDAPPS.EXCEL"), [&msi] {
        QStringList entries;
        for (const TOfficeGeneration& generation : OfficeGenerations()) {
            const QString path = msi.GetOfficeComponentPath(QLatin1String(generation.ProductPattern),
                                                            QLatin1String(generation.ExcelComponent), QString());
            // A generation whose component path comes back empty is passed over.
            if (!path.isEmpty())
                msi.GetExcelList(generation.Symbol, path, entries);
        }
        return entries;
    });
    WriteFamily(xmlFile, QStringLiteral("STARTUP.INSTALLEDAPPS.ZS"), [&msi] {
        return ProductEntries(msi, {pzs1060, pzs1050, pzs1040, pzs1030, pzs1020, pzs1010, pzs1000, pzs990, pzs980,
                                    pzs970, pzs960, pzs950, pzs940, pzs930, pzs921, pzs920, pzs911, pzs910, pzs901,
                                    pzs900});
    });
    WriteFamily(xmlFile, QStringLiteral("STARTUP.INSTALLEDAPPS.ZD"), [&msi] {
        return ProductEntries(msi, {pzd1060, pzd1050, pzd1040, pzd1030, pzd1020, pzd1010, pzd1000, pzd990, pzd980,
                                    pzd970, pzd960, pzd950, pzd940, pzd930, pzd921, pzd920, pzd911, pzd910, pzd901,
                                    pzd900});
    });
    WriteFamily(xmlFile, QStringLiteral("STARTUP.INSTALLEDAPPS.ZT"), [&msi] {
        return ProductEntries(msi, {pzt560, pzt550, pzt540, pzt530, pzt520, pzt510, pzt500, pzt430, pzt420, pzt410,
                                    pzt401, pzt301, pzt210, pzt201, pzt110, pzt101});
    });
    WriteFamily(xmlFile, QStringLiteral("STARTUP.INSTALLEDAPPS.ZV"), [&msi] {
        return ProductEntries(msi, {pzv180, pzv170, pzv160, pzv140, pzv130, pzv120, pzv110});
    });
    WriteFamily(xmlFile, QStringLiteral("STARTUP.INSTALLEDAPPS.PLATNIK"), [&msi] {
        QStringList entries;
        QString file;
        int number = 0;
        msi.GetPlatnikInfo(file, number);
        if (!file.isEmpty())
            entries.append(FolderOfFile(file) + QStringLiteral("=Płatnik ") + GetFileVersionText(file));
        return entries;
    });
}

QString XMLGetNodeText(const QString& xmlFile, const QString& nodePath)
{
    // "Empty" comes back alike for no file name, an unreadable file, no root and a missing node.
    if (xmlFile.isEmpty())
        return QStringLiteral("Empty");
    try {
        TKLBaseXml document;
        document.LoadFromFile(xmlFile);
        const xmlNode* node = document.Root() ? FindNodeByPath(document.Root(), nodePath) : nullptr;
        if (node)
            return NodeText(node);
    } catch (const std::exception&) {
        // A missing or damaged file answers as a missing node does.
    }
    return QStringLiteral("Empty");
}

bool XMLAddNodeValue(const QString& xmlFile, const QString& nodePath, const QString& value)
{
    if (xmlFile.isEmpty())
        return false;
    try {
        TKLBaseXml document;
        document.LoadFromFile(xmlFile);
        xmlNode* root = document.Root();
        if (!root)
            return false;
        if (xmlNode* node = FindNodeByPath(root, nodePath)) {
            // An existing node with an empty value is left as it is, yet the file is still saved
            // and true is returned.
            if (!value.isEmpty())
                SetNodeText(node, value);
        } else if (!SetNodeByPath(root, nodePath, value)) {
            return false;
        }
        // Success means the value is in the file: a save that fails is a failure.
        document.SaveToFile(xmlFile);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

#pragma once
#include <QString>
#include <QStringList>

class TMSI;

// The setup program's own XML file, named by it and never created here. Node paths are
// backslash separated element paths (the dot belongs to the name: "STARTUP.INSTALLEDAPPS.EXCEL"
// is one element) and are found anywhere below the root element.

// Rewrites one element per application family (Excel, Selvor, Dornel, Tarvel, Vantor, Płatnik)
// with a child "APP<n>" per installation found: attribute "NAME" the display text, text the
// folder. A family with nothing found loses its element. A family whose search fails, and every
// family while the file is missing or not well-formed, leaves the file as it was.
void XMLSaveInstalledAppsFile(const TMSI& msi, const QString& xmlFile);
// Rewrites the element at elementPath from entries "folder=display text": see above.
void XMLWriteAppsElement(const QString& xmlFile, const QString& elementPath, const QStringList& entries);
// The node's text, or "Empty" when the file cannot be read or has no such node.
[[nodiscard]] QString XMLGetNodeText(const QString& xmlFile, const QString& nodePath);
// Sets the text of the node (an empty value leaves an existing node's text alone), creating it
// and its missing parents. True when the node was found or created and the file was saved.
[[nodiscard]] bool XMLAddNodeValue(const QString& xmlFile, const QString& nodePath, const QString& value);

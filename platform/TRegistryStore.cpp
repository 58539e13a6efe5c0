/*
 * Keeps a registry-like hive of named keys and string values in a text file. TRegistryTree holds
 * the hive as a tree of TRegKeyNode objects and converts it to and from lines of the form [path]
 * and "name"="value", with quotes and control characters escaped. TRegistryStore reads and parses
 * the whole file on every query. Each change goes through a TRegistryBatch, which takes the lock
 * file first, then loads the tree, changes it in memory and writes it back through QSaveFile.
 */
#include "platform/TRegistryStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>

#include <map>
#include <utility>

// One key. Name keeps the case given when the key was first created, Values keeps creation order,
// and each child is owned by its map entry, so erasing an entry frees its whole subtree.
struct TRegKeyNode
{
    QString Name;
    QList<std::pair<QString, QString>> Values;
    // Keyed by the case-folded name, which also gives the sorted enumeration order.
    std::map<QString, std::unique_ptr<TRegKeyNode>> SubKeys;

    // Linear search comparing case-folded names, returning the match's index or -1. WriteValue
    // never adds a second entry for a name, so the first match is the only one.
    [[nodiscard]] qsizetype ValueIndex(const QString& name) const
    {
        const QString folded = name.toCaseFolded();
        for (qsizetype i = 0; i < Values.size(); ++i)
            if (Values.at(i).first.toCaseFolded() == folded)
                return i;
        return -1;
    }
};

namespace {

// Key paths may come with leading, trailing or doubled separators from joined prefixes; empty
// segments carry no meaning and are dropped.
QStringList SplitKeyPath(const QString& keyPath)
{
    return keyPath.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

// Checks for C0 controls (below 0x20) and DEL (0x7f). The backslash needs no check here because it
// always splits segments.
bool HasControlCharacter(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    return false;
}

QString Quoted(const QString& text)
{
    QString result;
    result.reserve(text.size() + 2);
    result += QLatin1Char('"');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\': result += QLatin1String("\\\\"); break;
        case '"': result += QLatin1String("\\\""); break;
        case '\n': result += QLatin1String("\\n"); break;
        case '\r': result += QLatin1String("\\r"); break;
        case '\t': result += QLatin1String("\\t"); break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                result += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
            else
                result += c;
        }
    }
    result += QLatin1Char('"');
    return result;
}

// Reads one quoted text starting at pos (which must hold the opening quote); pos ends after the
// closing quote. False on a malformed text.
bool ReadQuoted(const QString& line, qsizetype& pos, QString& text)
{
    if (pos >= line.size() || line.at(pos) != QLatin1Char('"'))
        return false;
    text.clear();
    // Starts one past the opening quote. An unescaped quote ends the text, and any other character
    // except the backslash is taken as is.
    for (++pos; pos < line.size(); ++pos) {
        const QChar c = line.at(pos);
        if (c == QLatin1Char('"')) {
            ++pos;
            return true;
        }
        if (c != QLatin1Char('\\')) {
            text += c;
            continue;
        }
        // A backslash as the last character of the line is malformed.
        if (++pos >= line.size())
            return false;
        switch (line.at(pos).unicode()) {
        case '\\': text += QLatin1Char('\\'); break;
        case '"': text += QLatin1Char('"'); break;
        case 'n': text += QLatin1Char('\n'); break;
        case 'r': text += QLatin1Char('\r'); break;
        case 't': text += QLatin1Char('\t'); break;
        case 'x': {
            bool ok = false;
            // Exactly two hex digits must follow \x; \x4 at the end of the line fails the size
            // check even though toUInt would read it.
            const uint code = line.mid(pos + 1, 2).toUInt(&ok, 16);
            if (!ok || line.mid(pos + 1, 2).size() != 2)
                return false;
            text += QChar(char16_t(code));
            pos += 2;
            break;
        }
        default:
            return false;
        }
    }
    // The line ended before a closing quote.
    return false;
}

void SkipBlanks(const QString& line, qsizetype& pos)
{
    while (pos < line.size() && line.at(pos).isSpace())
        ++pos;
}

void WriteKey(const TRegKeyNode& node, const QString& path, QString& out)
{
    // A key with sub-keys and no values is implied by its sub-keys' headers.
    if (!node.Values.isEmpty() || node.SubKeys.empty()) {
        // A key with neither values nor sub-keys still gets an empty header, so empty keys survive
        // a write and a read.
        out += QStringLiteral("\n[") + path + QStringLiteral("]\n");
        for (const auto& [name, value] : std::as_const(node.Values))
            out += Quoted(name) + QLatin1Char('=') + Quoted(value) + QLatin1Char('\n');
    }
    // Children come in the map's case-folded order, and each path is built from the names as they
    // were created, e.g. Software\App.
    for (const auto& [folded, child] : node.SubKeys)
        WriteKey(*child, path + QLatin1Char('\\') + child->Name, out);
}

} // namespace

// The root node has no name and stands for the hive; its sub-keys are the top-level keys.
TRegistryTree::TRegistryTree()
    : fRoot(std::make_unique<TRegKeyNode>())
{
}

TRegistryTree::~TRegistryTree() = default;
TRegistryTree::TRegistryTree(TRegistryTree&& other) noexcept = default;
TRegistryTree& TRegistryTree::operator=(TRegistryTree&& other) noexcept = default;

TRegKeyNode* TRegistryTree::FindKey(const QString& keyPath) const
{
    // Each segment is looked up by its case-folded form, and the first missing one ends the walk
    // with nullptr.
    TRegKeyNode* node = fRoot.get();
    for (const QString& segment : SplitKeyPath(keyPath)) {
        const auto it = node->SubKeys.find(segment.toCaseFolded());
        if (it == node->SubKeys.end())
            return nullptr;
        node = it->second.get();
    }
    return node;
}

bool TRegistryTree::KeyExists(const QString& keyPath) const
{
    return FindKey(keyPath) != nullptr;
}

bool TRegistryTree::ReadValue(const QString& keyPath, const QString& name, QString& value) const
{
    const TRegKeyNode* node = FindKey(keyPath);
    if (!node)
        return false;
    const qsizetype i = node->ValueIndex(name);
    if (i < 0)
        return false;
    value = node->Values.at(i).second;
    return true;
}

bool TRegistryTree::IsValidKeyPath(const QString& keyPath)
{
    return !HasControlCharacter(keyPath);
}

void TRegistryTree::CreateKey(const QString& keyPath)
{
    // Checked before anything is created, so a refused path leaves no half-made keys behind.
    if (!IsValidKeyPath(keyPath))
        throw EKLRegistryError(QStringLiteral("Invalid registry key name: %1").arg(keyPath));
    const QStringList segments = SplitKeyPath(keyPath);
    TRegKeyNode* node = fRoot.get();
    for (const QString& segment : segments) {
        // operator[] inserts an empty slot for a new name, which is then filled. An existing key
        // keeps its first spelling, so creating software\app after Software leaves Software.
        auto& slot = node->SubKeys[segment.toCaseFolded()];
        if (!slot) {
            slot = std::make_unique<TRegKeyNode>();
            slot->Name = segment;
        }
        node = slot.get();
    }
}

void TRegistryTree::WriteValue(const QString& keyPath, const QString& name, const QString& value)
{
    // CreateKey throws on an invalid path before the tree changes; once it returns, FindKey cannot
    // give nullptr.
    CreateKey(keyPath);
    TRegKeyNode* node = FindKey(keyPath);
    const qsizetype i = node->ValueIndex(name);
    if (i < 0)
        node->Values.append({name, value});
    else
        node->Values[i].second = value;  // the name keeps the case it was created with
}

bool TRegistryTree::DeleteValue(const QString& keyPath, const QString& name)
{
    TRegKeyNode* node = FindKey(keyPath);
    if (!node)
        return false;
    const qsizetype i = node->ValueIndex(name);
    if (i < 0)
        return false;
    node->Values.removeAt(i);
    return true;
}

bool TRegistryTree::DeleteKey(const QString& keyPath)
{
    QStringList segments = SplitKeyPath(keyPath);
    if (segments.isEmpty())
        return false;
    // The last segment is erased from its parent's map, and the parent is found through the
    // remaining segments: for A\B\C the parent is A\B, and C goes along with everything below it.
    const QString last = segments.takeLast();
    TRegKeyNode* parent = FindKey(segments.join(QLatin1Char('\\')));
    return parent && parent->SubKeys.erase(last.toCaseFolded()) > 0;
}

QStringList TRegistryTree::SubKeys(const QString& keyPath) const
{
    QStringList names;
    if (const TRegKeyNode* node = FindKey(keyPath))
        for (const auto& [folded, child] : node->SubKeys)
            names.append(child->Name);
    return names;
}

QStringList TRegistryTree::ValueNames(const QString& keyPath) const
{
    QStringList names;
    if (const TRegKeyNode* node = FindKey(keyPath))
        for (const auto& [name, value] : std::as_const(node->Values))
            names.append(name);
    return names;
}

QByteArray TRegistryTree::ToText(const QString& title) const
{
    // The title becomes a ';' comment line, which FromText skips.
    QString out = QStringLiteral("; %1\n").arg(title);
    for (const auto& [folded, child] : fRoot->SubKeys)
        WriteKey(*child, child->Name, out);
    return out.toUtf8();
}

TRegistryTree TRegistryTree::FromText(const QByteArray& text, const QString& sourceName)
{
    // The decoder marks bad byte sequences, and hasError turns them into a refusal, so damaged
    // text is never taken as settings.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString content = decoder.decode(text);
    if (decoder.hasError())
        throw EKLRegistryError(QStringLiteral("Registry file is not UTF-8 text: %1").arg(sourceName));

    TRegistryTree tree;
    QString currentKey;
    bool inKey = false;
    const QStringList lines = content.split(QLatin1Char('\n'));
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const QString line = lines.at(n).trimmed();
        const auto fail = [&](const QString& what) {
            return EKLRegistryError(QStringLiteral("%1, line %2: %3").arg(sourceName).arg(n + 1).arg(what));
        };
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // [] is refused by the size check. [\] passes it but has no segments, so the next
            // check refuses it.
            if (!line.endsWith(QLatin1Char(']')) || line.size() < 3)
                throw fail(QStringLiteral("malformed key header"));
            currentKey = line.mid(1, line.size() - 2);
            if (SplitKeyPath(currentKey).isEmpty())
                throw fail(QStringLiteral("empty key path"));
            // A header with a control character makes CreateKey throw its own message, which
            // carries no line number.
            tree.CreateKey(currentKey);
            inKey = true;
            continue;
        }
        // A value line before the first header has no key to go to.
        if (!inKey)
            throw fail(QStringLiteral("value outside a key"));
        // The value line is "name" = "value", with blanks allowed around '=' and nothing after the
        // closing quote.
        qsizetype pos = 0;
        QString name;
        QString value;
        if (!ReadQuoted(line, pos, name))
            throw fail(QStringLiteral("malformed value name"));
        SkipBlanks(line, pos);
        if (pos >= line.size() || line.at(pos) != QLatin1Char('='))
            throw fail(QStringLiteral("'=' expected"));
        ++pos;
        SkipBlanks(line, pos);
        if (!ReadQuoted(line, pos, value))
            throw fail(QStringLiteral("malformed value"));
        SkipBlanks(line, pos);
        if (pos != line.size())
            throw fail(QStringLiteral("text after the value"));
        // When a name appears twice in one key, the later line's value wins and the first line's
        // spelling of the name stays.
        tree.WriteValue(currentKey, name, value);
    }
    return tree;
}

TRegistryStore::TRegistryStore(TRegHive hive)
    : TRegistryStore(hive, DefaultFolder())
{
}

TRegistryStore::TRegistryStore(TRegHive hive, const QString& folder)
    : fHive(hive)
    , fFolder(folder)
{
}

QString TRegistryStore::DefaultFolder()
{
    // A non-empty environment setting replaces the default folder entirely, hive files and lock
    // files included.
    const QString overridden = qEnvironmentVariable("VANTOR_REGISTRY_DIR");
    if (!overridden.isEmpty())
        return overridden;
    // GenericConfigLocation honours XDG_CONFIG_HOME and falls back to ~/.config.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Kalder");
}

TRegHive TRegistryStore::Hive() const
{
    return fHive;
}

QString TRegistryStore::FileName() const
{
    // Any hive other than rhCurrentUser maps to the LocalMachine file.
    return QDir(fFolder).filePath(fHive == rhCurrentUser ? QStringLiteral("CurrentUser.reg")
                                                         : QStringLiteral("LocalMachine.reg"));
}

TRegistryTree TRegistryStore::Load() const
{
    // Writers replace the file by a rename, so a reader without the lock still sees one whole
    // version of it.
    QFile file(FileName());
    // A file that does not exist yet is an empty hive, not a fault. A file that exists but cannot
    // be read or parsed throws.
    if (!file.exists())
        return TRegistryTree();
    if (!file.open(QIODevice::ReadOnly))
        throw EKLRegistryError(QStringLiteral("Cannot read the registry file %1: %2")
                                   .arg(file.fileName(), file.errorString()));
    const QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw EKLRegistryError(QStringLiteral("Cannot read the registry file %1: %2")
                                   .arg(file.fileName(), file.errorString()));
    return TRegistryTree::FromText(text, file.fileName());
}

bool TRegistryStore::KeyExists(const QString& keyPath) const
{
    // Each query loads and parses the whole file without taking the lock.
    return Load().KeyExists(keyPath);
}

bool TRegistryStore::ReadValue(const QString& keyPath, const QString& name, QString& value) const
{
    return Load().ReadValue(keyPath, name, value);
}

QStringList TRegistryStore::SubKeys(const QString& keyPath) const
{
    return Load().SubKeys(keyPath);
}

void TRegistryStore::WriteValue(const QString& keyPath, const QString& name, const QString& value)
{
    // If WriteValue throws, Commit is never reached, and the batch's destruction releases the lock
    // with the file unchanged.
    TRegistryBatch batch(*this);
    batch.Tree().WriteValue(keyPath, name, value);
    batch.Commit();
}

bool TRegistryStore::DeleteValue(const QString& keyPath, const QString& name)
{
    TRegistryBatch batch(*this);
    if (!batch.Tree().DeleteValue(keyPath, name))
        return false;
    batch.Commit();
    return true;
}

bool TRegistryStore::DeleteKey(const QString& keyPath)
{
    TRegistryBatch batch(*this);
    if (!batch.Tree().DeleteKey(keyPath))
        return false;
    batch.Commit();
    return true;
}

namespace {

// Ten seconds of waiting for another holder before giving up.
constexpr int RegistryLockWaitMs = 10000;

std::unique_ptr<QLockFile> LockHive(const QString& fileName)
{
    const QString folder = QFileInfo(fileName).absolutePath();
    // Owner-only rights are set only on a folder created here; an existing folder keeps its
    // rights.
    if (!QDir(folder).exists()) {
        if (!QDir().mkpath(folder))
            throw EKLRegistryError(QStringLiteral("Cannot create the registry folder %1").arg(folder));
        // Settings may hold enciphered passwords: only their owner may look into the folder.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // The lock file lives beside the hive file, e.g. CurrentUser.reg.lock, so every process using
    // that folder shares it.
    auto lock = std::make_unique<QLockFile>(fileName + QStringLiteral(".lock"));
    if (!lock->tryLock(RegistryLockWaitMs))
        throw EKLRegistryError(QStringLiteral("The registry file %1 is locked by another process").arg(fileName));
    return lock;
}

} // namespace

// Members are built in declaration order, so the lock is held before the file is loaded. Loading
// first could let another process's change, made in between, be overwritten by Commit.
TRegistryBatch::TRegistryBatch(const TRegistryStore& store)
    : fStore(store)
    , fLock(LockHive(store.FileName()))
    , fTree(store.Load())
{
}

TRegistryBatch::~TRegistryBatch() = default;

TRegistryTree& TRegistryBatch::Tree()
{
    return fTree;
}

void TRegistryBatch::Commit()
{
    const QString title = fStore.Hive() == rhCurrentUser ? QStringLiteral("Kalder registry: CurrentUser")
                                                         : QStringLiteral("Kalder registry: LocalMachine");
    QSaveFile file(fStore.FileName());
    // QSaveFile writes to a separate file and replaces the hive only on commit(), so every failure
    // below leaves the old file whole.
    if (!file.open(QIODevice::WriteOnly))
        throw EKLRegistryError(QStringLiteral("Cannot write the registry file %1: %2")
                                   .arg(file.fileName(), file.errorString()));
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw EKLRegistryError(QStringLiteral("Cannot restrict the registry file %1 to its owner")
                                   .arg(file.fileName()));
    const QByteArray text = fTree.ToText(title);
    // A short write skips commit(), so the partial output is discarded.
    if (file.write(text) != text.size() || !file.commit())
        throw EKLRegistryError(QStringLiteral("Cannot write the registry file %1: %2")
                                   .arg(file.fileName(), file.errorString()));
}

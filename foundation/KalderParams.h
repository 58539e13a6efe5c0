#pragma once
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class TAppParam;
class TKLBaseXml;
class TRegistryTree;
struct _xmlNode;
using xmlNode = _xmlNode;

enum TAppParamsNodeType {
    apntNone = 0,
    apntNode,         // grouping node
    apntStr,
    apntInt,
    apntDouble,
    apntDate,
    apntBool,
    apntList,         // its children are the template of every element
    apntElementNode,  // one element of a list
};

// apstIni is known to the program but no tree is ever loaded from or saved to an ini file.
enum TAppParamsSource { apstNone = 0, apstXML, apstReg, apstIni };

// One typed value with the flag that tells the sources to write it. Every assignment sets the flag,
// also one that stores the same value again: a default assigned at start-up must reach a source
// that lacks it.
template <class T>
class TAppParamsValue
{
public:
    explicit TAppParamsValue(const T& value = T())
        : fValue(value)
    {
    }
    [[nodiscard]] const T& Value() const { return fValue; }
    void SetValue(const T& value)
    {
        fValue = value;
        fChanged = true;
    }
    [[nodiscard]] bool Changed() const { return fChanged; }
    void SetChanged(bool changed) { fChanged = changed; }

private:
    T fValue;
    bool fChanged = true;
};

// The children (or a list's template, or its elements) of one node; owns them.
class TAppParamsList
{
public:
    explicit TAppParamsList(TAppParam* parent);
    ~TAppParamsList();
    Q_DISABLE_COPY_MOVE(TAppParamsList)

    // Appends the node and gives it its path below the parent.
    TAppParam* Add(std::unique_ptr<TAppParam> node);
    [[nodiscard]] TAppParam* GetItem(qsizetype index) const;
    [[nodiscard]] qsizetype Count() const;
    // Removes (and frees) the first node with the same lookup name, compared exactly.
    bool Remove(const TAppParam* node);
    // Replaces the content with deep copies of the source's nodes.
    void CopyFrom(const TAppParamsList& source);
    [[nodiscard]] TAppParam* Parent() const;

    [[nodiscard]] auto begin() const { return fItems.begin(); }
    [[nodiscard]] auto end() const { return fItems.end(); }

private:
    TAppParam* fParent;
    std::vector<std::unique_ptr<TAppParam>> fItems;
};

// One node of a parameter tree: a grouping node, a typed value, a list or a list element.
class TAppParam
{
public:
    TAppParam(const QString& nodeName, TAppParamsNodeType nodeType);
    virtual ~TAppParam();
    Q_DISABLE_COPY_MOVE(TAppParam)

    virtual void Reset();

    [[nodiscard]] int Id() const { return fId; }
    void SetId(int id) { fId = id; }
    [[nodiscard]] TAppParamsNodeType NodeType() const { return fNodeType; }
    [[nodiscard]] QString NodeName() const { return fNodeName; }
    [[nodiscard]] QString Path() const { return fPath; }
    [[nodiscard]] QString Name() const { return fName; }
    void SetName(const QString& name) { fName = name; }
    // The last text the node received, as it was given (a stored text keeps its brackets).
    [[nodiscard]] QString Text() const;
    [[nodiscard]] bool Hidden() const { return fHidden; }
    void SetHidden(bool hidden) { fHidden = hidden; }
    // The children of a grouping node or element, the template of a list; null for value nodes.
    [[nodiscard]] TAppParamsList* Childs() const { return fChilds.get(); }
    // The elements of a list; null for every other node.
    [[nodiscard]] TAppParamsList* Elements() const { return fElements.get(); }
    [[nodiscard]] bool IsValueNode() const;

    [[nodiscard]] QString AsString() const;
    void SetAsString(const QString& text);
    // Throws Exception for node types that hold no whole number.
    [[nodiscard]] int AsInteger() const;
    void SetAsInteger(int value);
    // Throws Exception for node types that hold no truth value and for a string that is no
    // boolean word.
    [[nodiscard]] bool AsBoolean() const;
    void SetAsBoolean(bool value);
    // Defined for double and date nodes; other types throw Exception on reading and ignore writes.
    [[nodiscard]] double AsDouble() const;
    void SetAsDouble(double value);
    [[nodiscard]] QDate AsDate() const;
    void SetAsDate(const QDate& value);

    // The changed flag of the node's own typed value; false for nodes without a value.
    [[nodiscard]] bool Changed() const;
    void SetChanged(bool changed);

    [[nodiscard]] TAppParam* ElementById(int id) const;

    // Gives the node a text read from a source. Round brackets mark an enciphered value, angle
    // brackets a value typed by hand in clear (written enciphered at the next save), and a hidden
    // value found in clear is written enciphered at the next save too.
    void SetStoredText(const QString& stored);
    // The text a source stores for the value; hidden values enciphered in round brackets.
    [[nodiscard]] QString StoredText();

    // A deep copy: type, names, path, Id, Hidden, values with their flags, children and elements.
    [[nodiscard]] std::unique_ptr<TAppParam> Clone() const;

private:
    friend class TAppParamsList;
    friend class TAppParams;
    // Parses text into the typed value; false (value and flag untouched) when it does not parse.
    bool AssignValueText(const QString& text);

    int fId = -1;
    TAppParamsNodeType fNodeType = apntNone;
    QString fNodeName;
    QString fPath;
    std::unique_ptr<TAppParamsList> fChilds;
    std::unique_ptr<TAppParamsList> fElements;
    QString fName;
    std::unique_ptr<TAppParamsValue<QString>> foValue;
    std::unique_ptr<TAppParamsValue<int>> fiValue;
    std::unique_ptr<TAppParamsValue<double>> feValue;
    std::unique_ptr<TAppParamsValue<QString>> fsValue;
    std::unique_ptr<TAppParamsValue<QDate>> fdValue;
    std::unique_ptr<TAppParamsValue<bool>> fbValue;
    bool fHidden = false;
};

// A parameter tree with its one source: the registry under a base key, or an XML file.
class TAppParams
{
public:
    TAppParams(TAppParamsSource sourceType, const QString& rootName);
    virtual ~TAppParams();
    Q_DISABLE_COPY_MOVE(TAppParams)

    virtual void Clear(const QString& rootName);

    [[nodiscard]] TAppParamsSource SourceType() const { return fSourceType; }
    // Marks every value changed, so that the new source receives the whole tree.
    void SetSourceType(TAppParamsSource sourceType);
    // The XML file name or the registry base key.
    [[nodiscard]] QString SourceName() const { return fSourceName; }
    void SetSourceName(const QString& sourceName) { fSourceName = sourceName; }
    [[nodiscard]] TAppParam* Root() const { return fRoot.get(); }

    // Sub-keys of the base key that belong to another tree sharing it (the print engine's), kept
    // as they are by a whole-tree registry save.
    [[nodiscard]] QStringList KeptSubKeys() const { return fKeptSubKeys; }
    void SetKeptSubKeys(const QStringList& keys) { fKeptSubKeys = keys; }

    // Throws EKLAPPError for a duplicate path or a node that cannot stand under its parent.
    TAppParam* Add(TAppParam* parent, const QString& nodeName, TAppParamsNodeType nodeType);
    TAppParam* Add(const QString& nodeName, TAppParamsNodeType nodeType);
    // The list's element with this Id, added first (with one value node per template node) when
    // the list lacks it.
    TAppParam* Add(TAppParam* list, int id, TAppParamsNodeType nodeType);

    // Depth first, case-insensitive; a null start means the root; null when nothing matches.
    [[nodiscard]] TAppParam* ByName(const QString& name) const;
    [[nodiscard]] TAppParam* ByName(const TAppParam* start, const QString& name) const;
    [[nodiscard]] TAppParam* ByPath(const QString& path) const;
    [[nodiscard]] TAppParam* ByPath(const TAppParam* start, const QString& path) const;
    [[nodiscard]] TAppParam* ByNameId(const QString& name, int id) const;
    [[nodiscard]] TAppParam* ByNameId(const TAppParam* start, const QString& name, int id) const;

    void CopyFrom(const TAppParams& source);

    // Registry: the base key exists; XML: the file exists.
    [[nodiscard]] bool SourceExist() const;
    // Loads every declared node from the source; what the source lacks keeps its default.
    // Throws EKLXmlError (XML) or EKLAPPError (registry).
    void GetFromSource();
    // Writes the changed values, or rebuilds the whole source from the tree. Throws as above.
    void SaveToSource(bool wholeTree);
    // True when any value of the tree, list elements included, is marked changed.
    [[nodiscard]] bool AnyChanged() const;

private:
    // What a load needs of a source: the names of a list's element keys or elements, and the
    // stored text of a value given to the node.
    struct TSourceReader
    {
        Qt::CaseSensitivity IdCase = Qt::CaseSensitive;
        std::function<QStringList(const TAppParam* list)> ElementNames;
        std::function<void(TAppParam* node)> LoadValue;
    };
    void LoadNode(TAppParam* node, const TSourceReader& reader);
    [[nodiscard]] std::vector<TAppParam*> ValuesToWrite(bool wholeTree) const;
    void LoadFromRegistry();
    void SaveToRegistry(bool wholeTree);
    void ClearBaseKey(TRegistryTree& hive) const;
    void LoadFromXml();
    void SaveToXml(bool wholeTree);
    void WriteXmlValue(xmlNode* root, TAppParam* node);
    // The registry key a node stands for (a list), and the key and value name of a value node.
    [[nodiscard]] QString RegKeyOfNode(const TAppParam* node) const;
    [[nodiscard]] std::pair<QString, QString> RegValueOfNode(const TAppParam* node) const;

    TAppParamsSource fSourceType = apstNone;
    QString fSourceName;
    std::unique_ptr<TKLBaseXml> fXML;
    std::unique_ptr<TAppParam> fRoot;
    QStringList fKeptSubKeys;
};

// The words a boolean parse accepts (compared without regard to case); the first of each list is
// what a boolean becomes as text.
[[nodiscard]] const QStringList& TrueBoolStrs();
[[nodiscard]] const QStringList& FalseBoolStrs();
// A number is true when it is not 0; otherwise one of the words above. False when neither.
[[nodiscard]] bool TryStrToBool(const QString& text, bool& value);
[[nodiscard]] QString BoolToStr(bool value);

// The date forms the settings accept: the short Polish date (two-digit years in a window of 65
// years back from today), then dd-MM-yy, dd-MM-yyyy, yy-MM-dd and yyyy-MM-dd; ".", "-" and "/"
// all separate the parts.
[[nodiscard]] bool TryParseDate(const QString& text, QDate& date);
// A date, a blank and a time. False when the date does not parse (DateTime null) or when the
// time does not (DateTime holds the date alone).
[[nodiscard]] bool TryParseDateTime(const QString& text, QDateTime& dateTime);

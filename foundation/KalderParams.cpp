/*
 * Holds a program's settings as a tree of TAppParam nodes, owned through TAppParamsList, and loads
 * and saves that tree from an XML file or a registry key chosen as the TAppParams source. Grouping
 * nodes hold children. A list holds a template of value nodes plus elements, each named id<n> and
 * given its own copy of the template's values by TAppParams::Add. Value nodes keep the raw stored
 * text beside a typed value and a changed flag, and SetStoredText and StoredText translate between
 * the two, enciphering hidden values. Loading walks the tree through a TSourceReader whose
 * callbacks the XML and registry loaders fill in. Saving writes every stored value or only the
 * changed ones, clearing the flags only after the write succeeds.
 */
#include "foundation/KalderParams.h"

#include "foundation/KalderBaseXml.h"
#include "foundation/KalderFunParms.h"
#include "platform/TRegistryStore.h"

#include <QFileInfo>
#include <QLocale>
#include <QTime>

#include <algorithm>
#include <climits>
#include <functional>
#include <utility>

namespace {

// Settings are written in one fixed format whatever the machine's locale, so a file or registry
// written on one workstation reads the same on another.
QLocale SettingsLocale()
{
    // Polish whatever the system locale. The group separator is left out, so a formatted number
    // holds only digits, sign, exponent and the decimal separator.
    QLocale locale(QLocale::Polish);
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

QString DecimalSeparator()
{
    return SettingsLocale().decimalPoint();
}

// The separator of the short date format (the first character of it that is no letter).
QChar DateSeparator()
{
    // Taken from the same short format DateToText writes with, so a written date splits at the
    // separator the parser expects.
    const QString format = SettingsLocale().dateFormat(QLocale::ShortFormat);
    for (const QChar c : format) {
        if (!c.isLetter())
            return c;
    }
    // Used only when the format consists of letters alone.
    return QLatin1Char('.');
}

QString DoubleToText(double value)
{
    return SettingsLocale().toString(value, 'g', 15);
}

QString DateToText(const QDate& value)
{
    // The short format; TryParseDate's first attempt follows this format's field order, so a
    // written date reads back.
    return SettingsLocale().toString(value, QLocale::ShortFormat);
}

bool TextToInt(const QString& text, int& value)
{
    bool ok = false;
    // Only blanks around the number are forgiven: "12" and " 12 " parse, "12.0" fails, and value
    // is left untouched on failure.
    const int parsed = text.trimmed().toInt(&ok, 10);
    if (ok)
        value = parsed;
    return ok;
}

bool TextToDouble(const QString& text, double& value)
{
    QString normalised = text;
    const QString separator = DecimalSeparator();
    // Both a dot and a comma become the settings' decimal separator, so "2.5" and "2,5" read alike
    // whichever was typed.
    normalised.replace(QLatin1Char('.'), separator).replace(QLatin1Char(','), separator);
    bool ok = false;
    const double parsed = SettingsLocale().toDouble(normalised.trimmed(), &ok);
    if (ok)
        value = parsed;
    return ok;
}

QString NormaliseDateSeparators(const QString& text)
{
    QString normalised = text;
    const QChar separator = DateSeparator();
    // Dots, dashes and slashes all become the one separator ParseDateParts splits at, so 05/03/24
    // and 05-03-24 are read the same way.
    for (const QChar c : {QLatin1Char('.'), QLatin1Char('-'), QLatin1Char('/')})
        normalised.replace(c, separator);
    return normalised;
}

// A two-digit year lands in the hundred years that begin 65 years before the current one.
int WindowedYear(int year)
{
    // base is the current year less 65. Were it 1965, a year of 64 gives 1964, which lies below
    // base and becomes 2064, while 70 stays 1970.
    const int base = QDate::currentDate().year() - 65;
    int full = year + base / 100 * 100;
    if (full < base)
        full += 100;
    return full;
}

enum TDateOrder { doDMY, doYMD, doMDY };

// Three numbers split at the settings' date separator, read in the given order. Year digits:
// yearDigits 0 accepts 1 to 4 digits, with two or fewer read in the window; 2 or 4 demand exactly
// that many. Day and month: dayMonthDigits 0 accepts 1 or 2 digits, 2 demands two.
bool ParseDateParts(const QString& text, TDateOrder order, int yearDigits, int dayMonthDigits, QDate& date)
{
    // Anything other than three parts rejects the text before any part is read as a number. So
    // does an empty part, one of over four characters, or any non-digit, a sign included.
    const QStringList parts = text.split(DateSeparator());
    if (parts.size() != 3)
        return false;
    int numbers[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        const QString& part = parts.at(i);
        if (part.isEmpty() || part.size() > 4)
            return false;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
        numbers[i] = part.toInt();
    }
    // Indexes default to day, month, year; YMD and MDY move only the two positions that differ
    // from that.
    int yearIndex = 2, monthIndex = 1, dayIndex = 0;
    if (order == doYMD) {
        yearIndex = 0;
        dayIndex = 2;
    } else if (order == doMDY) {
        monthIndex = 0;
        dayIndex = 1;
    }
    const qsizetype yearLength = parts.at(yearIndex).size();
    // With yearDigits 0 the part-length check above has already capped the year at four digits, so
    // any length from 1 to 4 passes.
    if ((yearDigits == 0 && yearLength > 4) || (yearDigits != 0 && yearLength != yearDigits))
        return false;
    for (const int index : {monthIndex, dayIndex}) {
        const qsizetype length = parts.at(index).size();
        if (length > 2 || (dayMonthDigits != 0 && length != dayMonthDigits))
            return false;
    }
    int year = numbers[yearIndex];
    // A year of one or two digits is windowed even with yearDigits 0: "5" and "05" both land near
    // the present, while "0005" stays year 5.
    if (yearLength <= 2)
        year = WindowedYear(year);
    // QDate rejects impossible days, so 31 of month 02 fails here rather than rolling into the
    // next month.
    const QDate parsed(year, numbers[monthIndex], numbers[dayIndex]);
    if (!parsed.isValid())
        return false;
    date = parsed;
    return true;
}

TDateOrder ShortDateOrder()
{
    // Lower-cased so the month's M is found as m. Each letter's first occurrence decides the
    // order, and any order other than year-month-day or month-day-year counts as day-month-year.
    const QString format = SettingsLocale().dateFormat(QLocale::ShortFormat).toLower();
    const qsizetype d = format.indexOf(QLatin1Char('d'));
    const qsizetype m = format.indexOf(QLatin1Char('m'));
    const qsizetype y = format.indexOf(QLatin1Char('y'));
    if (y < m && m < d)
        return doYMD;
    if (m < d && d < y)
        return doMDY;
    return doDMY;
}

QString NodeTypeReadError(TAppParamsNodeType nodeType, const QString& target)
{
    // %1 is the node type as an integer, %2 the Polish name of the type that was asked for.
    return QStringLiteral("Błąd odczytu - typ noda (Ord(TAppParamsNodeType)=%1) nie nadaje się do konwersji na typ %2.")
        .arg(int(nodeType))
        .arg(target);
}

bool IsValueType(TAppParamsNodeType nodeType)
{
    // Counts on the five value types being declared together from apntStr to apntBool; the
    // grouping types fall outside that range.
    return nodeType >= apntStr && nodeType <= apntBool;
}

// Walks the children of start, then its elements; each node is tested before its subtree.
TAppParam* FindDepthFirst(const TAppParam* start, const std::function<bool(const TAppParam*)>& matches)
{
    // Start itself is never tested. For a list, its template values under Childs() are reached
    // before its elements.
    for (const TAppParamsList* list : {start->Childs(), start->Elements()}) {
        if (!list)
            continue;
        for (const auto& node : *list) {
            if (matches(node.get()))
                return node.get();
            if (TAppParam* found = FindDepthFirst(node.get(), matches))
                return found;
        }
    }
    return nullptr;
}

TAppParam* FindByNameId(const TAppParam* start, const QString& name, int id)
{
    if (const TAppParamsList* childs = start->Childs()) {
        for (const auto& node : *childs) {
            TAppParam* found = nullptr;
            switch (node->NodeType()) {
            case apntNode:
            case apntElementNode:
                found = FindByNameId(node.get(), name, id);
                break;
            // A list nested below start is searched through its elements only, so its template
            // values, whose Id stays -1 from Reset, are skipped.
            case apntList:
                for (const auto& element : *node->Elements()) {
                    if ((found = FindByNameId(element.get(), name, id)))
                        break;
                }
                break;
            case apntStr:
            case apntInt:
            case apntDouble:
            case apntDate:
            case apntBool:
                // Both must hold: the id the element gave its values, and the short name compared
                // without regard to case.
                if (node->Id() == id && node->Name().compare(name, Qt::CaseInsensitive) == 0)
                    found = node.get();
                break;
            case apntNone:
                break;
            }
            if (found)
                return found;
        }
    }
    // Only a list has elements, so this runs only when start itself is a list; its template values
    // were already tested in the loop above.
    if (const TAppParamsList* elements = start->Elements()) {
        for (const auto& element : *elements) {
            if (TAppParam* found = FindByNameId(element.get(), name, id))
                return found;
        }
    }
    return nullptr;
}

void ForEachValue(TAppParam* node, const std::function<void(TAppParam*)>& visit)
{
    // Visits node itself and every value node below it in pre-order, list templates included.
    if (node->IsValueNode())
        visit(node);
    for (const TAppParamsList* list : {node->Childs(), node->Elements()}) {
        if (!list)
            continue;
        for (const auto& child : *list)
            ForEachValue(child.get(), visit);
    }
}

// A list element's key or element is named "id" and its Id; other names are not elements.
bool ElementIdFromName(const QString& name, Qt::CaseSensitivity sensitivity, int& id)
{
    QString digits = name;
    // Every "id" is removed, not just a leading one. "id12" gives 12, "ID12" gives 12 only when
    // case is ignored, and a bare "12" or "1id2" passes as well.
    digits.remove(QStringLiteral("id"), sensitivity);
    if (digits.isEmpty())
        return false;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        const QChar c = digits.at(i);
        // Only ASCII digits are accepted, with a minus sign allowed as the first character: "id-3"
        // gives -3, "id3a" is no element.
        if (!(c.isDigit() && c.unicode() < 128) && !(i == 0 && c == QLatin1Char('-')))
            return false;
    }
    bool ok = false;
    // toInt fails beyond the range of int, so an overlong number is no element either.
    id = digits.toInt(&ok, 10);
    return ok;
}

// The values a source holds: those of grouping nodes and of list elements, never a list's template.
void ForEachStoredValue(TAppParam* node, const std::function<void(TAppParam*)>& visit)
{
    // A list is entered through its elements, a grouping or element node through its children.
    // Value nodes found there are visited and deeper groupings are recursed into.
    const TAppParamsList* list = node->NodeType() == apntList ? node->Elements() : node->Childs();
    if (!list)
        return;
    for (const auto& child : *list) {
        if (child->IsValueNode())
            visit(child.get());
        else
            ForEachStoredValue(child.get(), visit);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Boolean words and date parsing

const QStringList& TrueBoolStrs()
{
    // The first word of each list is what BoolToStr writes; the others, English and Polish, are
    // only accepted when read.
    static const QStringList words{QStringLiteral("True"), QStringLiteral("Tak"), QStringLiteral("Yes"),
                                   QStringLiteral("Prawda")};
    return words;
}

const QStringList& FalseBoolStrs()
{
    static const QStringList words{QStringLiteral("False"), QStringLiteral("Nie"), QStringLiteral("No"),
                                   QStringLiteral("Fałsz")};
    return words;
}

bool TryStrToBool(const QString& text, bool& value)
{
    const QString trimmed = text.trimmed();
    bool isNumber = false;
    // Numbers come first, read in the settings locale and then in the C form. So "0,0" and "0.0"
    // are false and "2" is true; only after that are the words compared, without regard to case.
    double number = SettingsLocale().toDouble(trimmed, &isNumber);
    if (!isNumber)
        number = trimmed.toDouble(&isNumber);
    if (isNumber) {
        value = number != 0;
        return true;
    }
    if (TrueBoolStrs().contains(trimmed, Qt::CaseInsensitive)) {
        value = true;
        return true;
    }
    if (FalseBoolStrs().contains(trimmed, Qt::CaseInsensitive)) {
        value = false;
        return true;
    }
    return false;
}

QString BoolToStr(bool value)
{
    // Always "True" or "False", which TryStrToBool reads back.
    return value ? TrueBoolStrs().first() : FalseBoolStrs().first();
}

bool TryParseDate(const QString& text, QDate& date)
{
    const QString normalised = NormaliseDateSeparators(text.trimmed());
    // The settings' own order with flexible digit counts is tried first, then four fixed forms.
    // "2024-03-05" fails every day-first try, because 2024 is too long for a day, and is read as
    // year-month-day.
    return ParseDateParts(normalised, ShortDateOrder(), 0, 0, date)
           || ParseDateParts(normalised, doDMY, 2, 2, date)   // dd-MM-yy
           || ParseDateParts(normalised, doDMY, 4, 2, date)   // dd-MM-yyyy
           || ParseDateParts(normalised, doYMD, 2, 2, date)   // yy-MM-dd
           || ParseDateParts(normalised, doYMD, 4, 2, date);  // yyyy-MM-dd
}

bool TryParseDateTime(const QString& text, QDateTime& dateTime)
{
    // Cleared first, so a text whose date cannot be read leaves an invalid QDateTime.
    dateTime = QDateTime();
    const qsizetype blank = text.indexOf(QLatin1Char(' '));
    const QString datePart = blank < 0 ? text : text.left(blank);
    QDate date;
    if (!TryParseDate(datePart, date))
        return false;
    // A date without a time still leaves midnight of that date in dateTime, yet the result is
    // false.
    dateTime = QDateTime(date, QTime(0, 0));
    if (blank < 0)
        return false;
    const QString timePart = text.mid(blank + 1).trimmed();
    // Hours may have one digit, and seconds and milliseconds are optional. An unreadable time
    // keeps the midnight value and returns false.
    for (const QString& format : {QStringLiteral("H:mm:ss"), QStringLiteral("H:mm"), QStringLiteral("H:mm:ss.zzz")}) {
        const QTime time = QTime::fromString(timePart, format);
        if (time.isValid()) {
            dateTime = QDateTime(date, time);
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// TAppParamsList

TAppParamsList::TAppParamsList(TAppParam* parent)
    : fParent(parent)
{
}

TAppParamsList::~TAppParamsList() = default;

TAppParam* TAppParamsList::Add(std::unique_ptr<TAppParam> node)
{
    // The path is the parent's path joined with NodeName(). The list takes ownership, and the
    // returned raw pointer stays valid until the node is removed or the list destroyed.
    node->fPath = JoinPathSegments(fParent ? fParent->Path() : QString(), node->NodeName());
    fItems.push_back(std::move(node));
    return fItems.back().get();
}

TAppParam* TAppParamsList::GetItem(qsizetype index) const
{
    // Out-of-range indexes throw EKLAPPError rather than touching the vector.
    if (index < 0 || index >= qsizetype(fItems.size()))
        throw EKLAPPError(QStringLiteral("List index out of bounds (%1).").arg(index));
    return fItems[size_t(index)].get();
}

qsizetype TAppParamsList::Count() const
{
    return qsizetype(fItems.size());
}

bool TAppParamsList::Remove(const TAppParam* node)
{
    // Matches by Name(), exactly and with case, not by identity: the first node of that name is
    // removed and destroyed, even when it is not node itself.
    const auto it = std::find_if(fItems.begin(), fItems.end(),
                                 [node](const auto& item) { return item->Name() == node->Name(); });
    if (it == fItems.end())
        return false;
    fItems.erase(it);
    return true;
}

void TAppParamsList::CopyFrom(const TAppParamsList& source)
{
    // The old nodes are destroyed first; each source node is then deep-copied by Clone().
    fItems.clear();
    for (const auto& node : source.fItems) {
        // A copy keeps the path of its original, which is the path it has in the copied tree.
        const QString path = node->Path();
        TAppParam* copy = Add(node->Clone());
        copy->fPath = path;
    }
}

TAppParam* TAppParamsList::Parent() const
{
    return fParent;
}

// ---------------------------------------------------------------------------------------------
// TAppParam

TAppParam::TAppParam(const QString& nodeName, TAppParamsNodeType nodeType)
{
    // Reset() leaves the node typeless with Id -1, no names and not hidden; type and names are set
    // right after.
    TAppParam::Reset();
    fNodeName = nodeName;
    fNodeType = nodeType;
    // NodeName may hold a whole path; Name is only its last segment.
    fName = LastPathSegment(nodeName);
    const QString notAvailable = QStringLiteral("#NA");
    // foValue keeps the raw text as stored, "#NA" until a value is read or set. Every node gets
    // one, but only value nodes use it.
    foValue = std::make_unique<TAppParamsValue<QString>>(notAvailable);
    // Grouping nodes get a child list. A list gets two: Childs() holds the template values each
    // element copies, Elements() the elements themselves. Each value type gets a string holder
    // beside its typed holder.
    switch (nodeType) {
    case apntNode:
    case apntElementNode:
        fChilds = std::make_unique<TAppParamsList>(this);
        break;
    case apntList:
        fChilds = std::make_unique<TAppParamsList>(this);
        fElements = std::make_unique<TAppParamsList>(this);
        break;
    case apntStr:
        fsValue = std::make_unique<TAppParamsValue<QString>>(notAvailable);
        break;
    case apntInt:
        fsValue = std::make_unique<TAppParamsValue<QString>>(notAvailable);
        fiValue = std::make_unique<TAppParamsValue<int>>(0);
        break;
    case apntDouble:
        fsValue = std::make_unique<TAppParamsValue<QString>>(notAvailable);
        feValue = std::make_unique<TAppParamsValue<double>>(0.0);
        break;
    case apntDate:
        fsValue = std::make_unique<TAppParamsValue<QString>>(notAvailable);
        fdValue = std::make_unique<TAppParamsValue<QDate>>(QDate(2000, 1, 1));
        break;
    case apntBool:
        fsValue = std::make_unique<TAppParamsValue<QString>>(notAvailable);
        fbValue = std::make_unique<TAppParamsValue<bool>>(false);
        break;
    case apntNone:
        break;
    }
}

TAppParam::~TAppParam() = default;

void TAppParam::Reset()
{
    fId = -1;
    fNodeType = apntNone;
    fNodeName.clear();
    fName.clear();
    fPath.clear();
    fHidden = false;
}

QString TAppParam::Text() const
{
    // The raw stored text, brackets and cipher included as read, rather than the formatted value;
    // empty for grouping nodes.
    return IsValueNode() ? foValue->Value() : QString();
}

bool TAppParam::IsValueNode() const
{
    return IsValueType(fNodeType);
}

QString TAppParam::AsString() const
{
    // Formatted from the typed value in the settings locale; grouping nodes give empty text.
    switch (fNodeType) {
    case apntStr:
        return fsValue->Value();
    case apntInt:
        return QString::number(fiValue->Value());
    case apntDouble:
        return DoubleToText(feValue->Value());
    case apntDate:
        return DateToText(fdValue->Value());
    case apntBool:
        return BoolToStr(fbValue->Value());
    default:
        return QString();
    }
}

bool TAppParam::AssignValueText(const QString& text)
{
    // On text that does not parse, the typed value stays as it was and false is returned; a string
    // node takes any text.
    switch (fNodeType) {
    case apntStr:
        fsValue->SetValue(text);
        return true;
    case apntInt: {
        int value = 0;
        if (!TextToInt(text, value))
            return false;
        fiValue->SetValue(value);
        return true;
    }
    case apntDouble: {
        double value = 0;
        if (!TextToDouble(text, value))
            return false;
        feValue->SetValue(value);
        return true;
    }
    case apntDate: {
        QDate value;
        if (!TryParseDate(text, value))
            return false;
        fdValue->SetValue(value);
        return true;
    }
    case apntBool: {
        bool value = false;
        if (!TryStrToBool(text, value))
            return false;
        fbValue->SetValue(value);
        return true;
    }
    default:
        return false;
    }
}

void TAppParam::SetAsString(const QString& text)
{
    if (!IsValueNode())
        return;
    // The raw text is replaced even when it does not parse, so Text() and the typed value can then
    // disagree.
    foValue->SetValue(text);
    AssignValueText(text);
}

int TAppParam::AsInteger() const
{
    // A boolean reads as 1 or 0. Any other type throws, including a string holding digits.
    switch (fNodeType) {
    case apntInt:
        return fiValue->Value();
    case apntBool:
        return fbValue->Value() ? 1 : 0;
    default:
        throw Exception(NodeTypeReadError(fNodeType, QStringLiteral("całkowity")));
    }
}

void TAppParam::SetAsInteger(int value)
{
    // Types other than integer and boolean ignore the call without notice; for a boolean any
    // non-zero value is true.
    if (fNodeType == apntInt)
        fiValue->SetValue(value);
    else if (fNodeType == apntBool)
        fbValue->SetValue(value != 0);
}

bool TAppParam::AsBoolean() const
{
    // Each type has its own rule. A string is parsed like a stored boolean and throws when it
    // cannot be. An integer is true only when exactly 1, so 2 reads false here though TryStrToBool
    // would call it true.
    switch (fNodeType) {
    case apntStr: {
        bool value = false;
        if (!TryStrToBool(fsValue->Value(), value))
            throw Exception(QStringLiteral("Błąd konwersji StrToBool dla łańcucha: '%1'").arg(fsValue->Value()));
        return value;
    }
    case apntInt:
        return fiValue->Value() == 1;
    case apntBool:
        return fbValue->Value();
    default:
        throw Exception(NodeTypeReadError(fNodeType, QStringLiteral("logiczny")));
    }
}

void TAppParam::SetAsBoolean(bool value)
{
    if (fNodeType == apntBool)
        fbValue->SetValue(value);
}

double TAppParam::AsDouble() const
{
    // No conversion from other types: an integer node throws rather than widening.
    if (fNodeType != apntDouble)
        throw Exception(NodeTypeReadError(fNodeType, QStringLiteral("zmiennoprzecinkowy")));
    return feValue->Value();
}

void TAppParam::SetAsDouble(double value)
{
    if (fNodeType == apntDouble)
        feValue->SetValue(value);
}

QDate TAppParam::AsDate() const
{
    if (fNodeType != apntDate)
        throw Exception(NodeTypeReadError(fNodeType, QStringLiteral("daty")));
    return fdValue->Value();
}

void TAppParam::SetAsDate(const QDate& value)
{
    if (fNodeType == apntDate)
        fdValue->SetValue(value);
}

bool TAppParam::Changed() const
{
    // Only value nodes carry a flag; grouping nodes always report unchanged.
    switch (fNodeType) {
    case apntStr:
        return fsValue->Changed();
    case apntInt:
        return fiValue->Changed();
    case apntDouble:
        return feValue->Changed();
    case apntDate:
        return fdValue->Changed();
    case apntBool:
        return fbValue->Changed();
    default:
        return false;
    }
}

void TAppParam::SetChanged(bool changed)
{
    switch (fNodeType) {
    case apntStr:
        fsValue->SetChanged(changed);
        break;
    case apntInt:
        fiValue->SetChanged(changed);
        break;
    case apntDouble:
        feValue->SetChanged(changed);
        break;
    case apntDate:
        fdValue->SetChanged(changed);
        break;
    case apntBool:
        fbValue->SetChanged(changed);
        break;
    default:
        break;
    }
}

TAppParam* TAppParam::ElementById(int id) const
{
    // Linear search by Id; anything but a list has no elements and gives null.
    if (fNodeType != apntList)
        return nullptr;
    for (const auto& element : *fElements) {
        if (element->Id() == id)
            return element.get();
    }
    return nullptr;
}

void TAppParam::SetStoredText(const QString& stored)
{
    if (!IsValueNode())
        return;
    // The raw text is kept before any deciphering, so Text() shows what the source held.
    foValue->SetValue(stored);
    QString valueText = stored;
    // A hidden value found in clear must not stay so: it is written enciphered at the next save.
    bool writeAgain = fHidden;
    // A "(x)" value is deciphered and marked hidden but not changed, since it is already stored
    // enciphered. A "<pw>" value loses its brackets, becomes hidden and is marked changed, so the
    // next save enciphers it.
    if (IsEncipheredValue(stored)) {
        valueText = AesDecryptText(stored.mid(1, stored.size() - 2));
        fHidden = true;
        writeAgain = false;
    } else if (IsHandTypedValue(stored)) {
        valueText = stored.mid(1, stored.size() - 2);
        fHidden = true;
        writeAgain = true;
    }
    // When the text does not parse, the typed value and the changed flag both stay as they were.
    if (AssignValueText(valueText))
        SetChanged(writeAgain);
}

QString TAppParam::StoredText()
{
    if (!IsValueNode())
        return QString();
    const QString text = AsString();
    // Not const because, for typed nodes, the string holder is brought in line with the formatted
    // value each time it is written.
    if (fNodeType != apntStr)
        fsValue->SetValue(text);
    // A plain value that merely looks like one of the bracketed forms is stored enciphered too:
    // written as it stands it would be deciphered, or lose its brackets, when read back.
    if (fHidden || IsEncipheredValue(text) || IsHandTypedValue(text))
        return QLatin1Char('(') + AesEncryptText(text) + QLatin1Char(')');
    return text;
}

std::unique_ptr<TAppParam> TAppParam::Clone() const
{
    // The constructor builds fresh holders and lists for the same type. Their contents are then
    // overwritten, so the copy shares nothing with the original.
    auto copy = std::make_unique<TAppParam>(fNodeName, fNodeType);
    copy->fId = fId;
    copy->fName = fName;
    copy->fPath = fPath;
    copy->fHidden = fHidden;
    if (foValue)
        *copy->foValue = *foValue;
    if (fsValue)
        *copy->fsValue = *fsValue;
    if (fiValue)
        *copy->fiValue = *fiValue;
    if (feValue)
        *copy->feValue = *feValue;
    if (fdValue)
        *copy->fdValue = *fdValue;
    if (fbValue)
        *copy->fbValue = *fbValue;
    // Children and elements are copied deep, recursing through CopyFrom and Clone, and keep the
    // paths they had.
    if (fChilds)
        copy->fChilds->CopyFrom(*fChilds);
    if (fElements)
        copy->fElements->CopyFrom(*fElements);
    return copy;
}

// ---------------------------------------------------------------------------------------------
// TAppParams

TAppParams::TAppParams(TAppParamsSource sourceType, const QString& rootName)
{
    // Runs while fRoot is still null, so it only resets the source type, which SetSourceType sets
    // again below.
    TAppParams::Clear(QString());
    fRoot = std::make_unique<TAppParam>(rootName, apntNode);
    fRoot->fPath = rootName;
    // Marks every value changed, but the tree is still empty here, so it only records the type.
    SetSourceType(sourceType);
    fXML = std::make_unique<TKLBaseXml>();
    // The source name is taken once here; a file name or base key fixed later does not reach this
    // object.
    if (sourceType == apstXML)
        fSourceName = AppXmlFile();
    else if (sourceType == apstReg)
        fSourceName = RegBaseKey();
}

TAppParams::~TAppParams() = default;

void TAppParams::Clear(const QString& rootName)
{
    fSourceType = apstNone;
    // An empty rootName keeps the root's path; the tree itself is not emptied either way.
    if (fRoot && !rootName.isEmpty())
        fRoot->fPath = rootName;
}

void TAppParams::SetSourceType(TAppParamsSource sourceType)
{
    fSourceType = sourceType;
    // Switching source counts every value, list templates included, as changed, so the next
    // partial save writes the whole tree into the new source.
    if (fRoot)
        ForEachValue(fRoot.get(), [](TAppParam* node) { node->SetChanged(true); });
}

TAppParam* TAppParams::Add(TAppParam* parent, const QString& nodeName, TAppParamsNodeType nodeType)
{
    try {
        // A null parent means the root.
        if (!parent)
            parent = fRoot.get();
        // The duplicate check searches the whole tree from the root, without regard to case, for
        // the joined path.
        if (ByPath(JoinPathSegments(parent->Path(), nodeName)))
            throw EKLAPPError(QStringLiteral("Duplicate path."));
        // A grouping node takes any type. Under a list the values become the template its elements
        // copy; under an element they are that element's own values. No grouping type may go under
        // either.
        switch (parent->NodeType()) {
        case apntNode:
            return parent->Childs()->Add(std::make_unique<TAppParam>(nodeName, nodeType));
        case apntList:
        case apntElementNode:
            // A typeless node under a list or element is not created and null is returned; under a
            // grouping node it is created.
            if (nodeType == apntNone)
                return nullptr;
            if (nodeType == apntNode || nodeType == apntList
                || (nodeType == apntElementNode && parent->NodeType() == apntElementNode))
                throw EKLAPPError(QStringLiteral("List can not be structured."));
            // Element nodes go through the id overload, which names and numbers them.
            if (nodeType == apntElementNode)
                throw EKLAPPError(QStringLiteral("Wrong function call for adding Element\"."));
            return parent->Childs()->Add(std::make_unique<TAppParam>(nodeName, nodeType));
        default:
            throw EKLAPPError(QStringLiteral("You can add Param to Nodes, Lists and Elements olny."));
        }
    } catch (const EKLAPPError&) {
        // The program's own errors pass unchanged; any other standard exception is rewrapped as
        // EKLAPPError with its message.
        throw;
    } catch (const std::exception& e) {
        throw EKLAPPError(QString::fromUtf8(e.what()));
    }
}

TAppParam* TAppParams::Add(const QString& nodeName, TAppParamsNodeType nodeType)
{
    return Add(nullptr, nodeName, nodeType);
}

TAppParam* TAppParams::Add(TAppParam* list, int id, TAppParamsNodeType nodeType)
{
    try {
        if (!list || list->NodeType() != apntList)
            throw EKLAPPError(QStringLiteral("Wrong function call for adding to List."));
        if (nodeType != apntElementNode)
            throw EKLAPPError(QStringLiteral("You can add to List only Element."));
        // Asking for an existing id returns that element untouched, so loading the same element
        // twice reuses it.
        if (TAppParam* existing = list->ElementById(id))
            return existing;
        // Id 7 gives an element named id7, which ElementIdFromName turns back into 7 on load.
        auto created = std::make_unique<TAppParam>(QStringLiteral("id%1").arg(id), apntElementNode);
        created->SetId(id);
        TAppParam* element = list->Elements()->Add(std::move(created));
        // Each template value is recreated under the element with its type and a default value,
        // not the template's current one. The copy carries the element's id, which ByNameId looks
        // for, and the template's short name.
        for (const auto& templateNode : *list->Childs()) {
            TAppParam* value = Add(element, templateNode->NodeName(), templateNode->NodeType());
            // Typeless template entries produce nothing and are skipped.
            if (!value)
                continue;
            value->SetId(id);
            value->SetName(templateNode->Name());
        }
        return element;
    } catch (const EKLAPPError&) {
        throw;
    } catch (const std::exception& e) {
        throw EKLAPPError(QString::fromUtf8(e.what()));
    }
}

TAppParam* TAppParams::ByName(const QString& name) const
{
    return ByName(nullptr, name);
}

TAppParam* TAppParams::ByName(const TAppParam* start, const QString& name) const
{
    // Case-insensitive. Because templates come before elements in the walk, a name shared by a
    // list template and its elements finds the template node.
    return FindDepthFirst(start ? start : fRoot.get(), [&name](const TAppParam* node) {
        return node->Name().compare(name, Qt::CaseInsensitive) == 0;
    });
}

TAppParam* TAppParams::ByPath(const QString& path) const
{
    return ByPath(nullptr, path);
}

TAppParam* TAppParams::ByPath(const TAppParam* start, const QString& path) const
{
    // The path is compared whole, without regard to case; with no start the search covers
    // everything below the root.
    return FindDepthFirst(start ? start : fRoot.get(), [&path](const TAppParam* node) {
        return node->Path().compare(path, Qt::CaseInsensitive) == 0;
    });
}

TAppParam* TAppParams::ByNameId(const QString& name, int id) const
{
    return ByNameId(nullptr, name, id);
}

TAppParam* TAppParams::ByNameId(const TAppParam* start, const QString& name, int id) const
{
    // Only value nodes match, on both id and name; list templates are skipped unless start is the
    // list itself.
    return FindByNameId(start ? start : fRoot.get(), name, id);
}

void TAppParams::CopyFrom(const TAppParams& source)
{
    // The whole tree is replaced by a deep copy. Source type, source name and kept sub-keys stay
    // this object's own.
    fRoot = source.fRoot->Clone();
}

void TAppParams::LoadNode(TAppParam* node, const TSourceReader& reader)
{
    // Walks the tree as declared, not the source: only nodes already in the tree are read, except
    // list elements, which are created for each usable name the source offers.
    for (const auto& child : *node->Childs()) {
        switch (child->NodeType()) {
        case apntNode:
        case apntElementNode:
            LoadNode(child.get(), reader);
            break;
        case apntList:
            // Names that carry no id are ignored, so unrelated keys or elements inside a list are
            // skipped.
            for (const QString& name : reader.ElementNames(child.get())) {
                int id = 0;
                if (!ElementIdFromName(name, reader.IdCase, id))
                    continue;
                try {
                    // Add returns the existing element for a known id, so a repeated load
                    // refreshes it instead of duplicating it.
                    LoadNode(Add(child.get(), id, apntElementNode), reader);
                } catch (const std::exception&) {
                    // One broken element must not cost the others.
                }
            }
            break;
        default:
            // What a missing value does is the reader's choice; both readers here leave the node
            // as it was.
            reader.LoadValue(child.get());
            break;
        }
    }
}

std::vector<TAppParam*> TAppParams::ValuesToWrite(bool wholeTree) const
{
    std::vector<TAppParam*> values;
    ForEachStoredValue(fRoot.get(), [&values, wholeTree](TAppParam* node) {
        // Whole saves take every stored value, partial ones only those flagged changed; list
        // templates are never included.
        if (wholeTree || node->Changed())
            values.push_back(node);
    });
    return values;
}

bool TAppParams::AnyChanged() const
{
    bool changed = false;
    ForEachStoredValue(fRoot.get(), [&changed](TAppParam* node) { changed = changed || node->Changed(); });
    return changed;
}

bool TAppParams::SourceExist() const
{
    switch (fSourceType) {
    case apstXML:
        return QFileInfo::exists(fSourceName);
    case apstReg:
        try {
            // An empty source name counts as missing without asking the store; any store failure
            // becomes EKLAPPError.
            return !fSourceName.isEmpty() && TRegistryStore(ParamRegHive()).KeyExists(fSourceName);
        } catch (const std::exception& e) {
            throw EKLAPPError(QString::fromUtf8(e.what()));
        }
    default:
        return false;
    }
}

void TAppParams::GetFromSource()
{
    // With no source type nothing is read and the tree keeps its values.
    if (fSourceType == apstXML)
        LoadFromXml();
    else if (fSourceType == apstReg)
        LoadFromRegistry();
}

void TAppParams::SaveToSource(bool wholeTree)
{
    if (fSourceType == apstXML)
        SaveToXml(wholeTree);
    else if (fSourceType == apstReg)
        SaveToRegistry(wholeTree);
}

// ---------------------------------------------------------------------------------------------
// Registry source

QString TAppParams::RegKeyOfNode(const TAppParam* node) const
{
    // The root's own segment does not reach the registry: the base key stands for it.
    return fSourceName + QLatin1Char('\\') + PathWithoutFirstSegment(node->Path());
}

std::pair<QString, QString> TAppParams::RegValueOfNode(const TAppParam* node) const
{
    // With backslash paths, a node at Root\DBConn\User gives the key base key + \DBConn and the
    // value name User; ParentPath supplies the separator after the base key.
    const QString below = PathWithoutFirstSegment(node->Path());
    return {fSourceName + ParentPath(below), LastPathSegment(below)};
}

void TAppParams::LoadFromRegistry()
{
    try {
        // The hive is read whole into memory once; every lookup below goes to that copy, not the
        // store.
        const TRegistryTree hive = TRegistryStore(ParamRegHive()).Load();
        TSourceReader reader;
        reader.IdCase = Qt::CaseInsensitive;  // key names are
        // The sub-key names under the list's key are offered as element names.
        reader.ElementNames = [this, &hive](const TAppParam* list) { return hive.SubKeys(RegKeyOfNode(list)); };
        reader.LoadValue = [this, &hive](TAppParam* node) {
            const auto [key, name] = RegValueOfNode(node);
            QString text;
            // A missing key or value leaves the node's current value and changed flag alone.
            if (hive.ReadValue(key, name, text))
                node->SetStoredText(text);
        };
        LoadNode(fRoot.get(), reader);
    } catch (const EKLAPPError&) {
        throw;
    } catch (const std::exception& e) {
        throw EKLAPPError(QString::fromUtf8(e.what()));
    }
}

void TAppParams::ClearBaseKey(TRegistryTree& hive) const
{
    // Sub-keys named in fKeptSubKeys survive a whole save, compared without regard to case. Every
    // other sub-key goes, and then the base key's own values.
    for (const QString& subKey : hive.SubKeys(fSourceName)) {
        if (!fKeptSubKeys.contains(subKey, Qt::CaseInsensitive))
            hive.DeleteKey(fSourceName + QLatin1Char('\\') + subKey);
    }
    for (const QString& valueName : hive.ValueNames(fSourceName))
        hive.DeleteValue(fSourceName, valueName);
    // Re-created so the base key exists even when nothing is written after.
    hive.CreateKey(fSourceName);
}

void TAppParams::SaveToRegistry(bool wholeTree)
{
    try {
        // An empty base key would make a whole save empty the entire hive.
        if (fSourceName.isEmpty())
            throw EKLAPPError(QStringLiteral("Registry base key is empty."));
        // Collected before the batch opens, so the batch lives only as long as the writes need.
        const std::vector<TAppParam*> written = ValuesToWrite(wholeTree);
        {
            // The old content is removed and the new written in one batch: a crash in between
            // leaves the settings as they were, never half gone.
            TRegistryBatch batch{TRegistryStore(ParamRegHive())};
            TRegistryTree& hive = batch.Tree();
            if (wholeTree)
                ClearBaseKey(hive);
            for (TAppParam* node : written) {
                const auto [key, name] = RegValueOfNode(node);
                // Each value's key is created first, since a nested group's key may not exist yet.
                hive.CreateKey(key);
                hive.WriteValue(key, name, node->StoredText());
            }
            // A partial save with nothing to write leaves the batch uncommitted. A whole save
            // commits even when empty, which leaves the base key cleared.
            if (wholeTree || !written.empty())
                batch.Commit();
        }
        // Flags are cleared only after the batch has committed and gone; a throw before this
        // leaves them set for the next save.
        for (TAppParam* node : written)
            node->SetChanged(false);
    } catch (const EKLAPPError&) {
        throw;
    } catch (const std::exception& e) {
        throw EKLAPPError(QString::fromUtf8(e.what()));
    }
}

// ---------------------------------------------------------------------------------------------
// XML source

namespace {

// Forgets the work document however the load or save ends.
class TXmlWorkGuard
{
public:
    explicit TXmlWorkGuard(TKLBaseXml& xml)
        : fXml(xml)
    {
    }
    // Runs on every exit, exceptions included, so fXML holds no document between loads and saves.
    ~TXmlWorkGuard() { fXml.Clear(); }
    Q_DISABLE_COPY_MOVE(TXmlWorkGuard)

private:
    TKLBaseXml& fXml;
};

QString NodeText(xmlNode* element)
{
    // Any child other than text or CDATA throws, a sub-element or a comment for instance; several
    // text and CDATA pieces are joined by xmlNodeGetContent.
    for (xmlNode* child = element->children; child; child = child->next) {
        if (child->type != XML_TEXT_NODE && child->type != XML_CDATA_SECTION_NODE)
            throw EKLXmlError(QStringLiteral("Element %1 does not hold a single text.")
                                  .arg(QString::fromUtf8(reinterpret_cast<const char*>(element->name))));
    }
    const TXmlCharHandle content(xmlNodeGetContent(element));
    // An element without content gives empty text.
    return content ? QString::fromUtf8(reinterpret_cast<const char*>(content.get())) : QString();
}

QString ElementName(const xmlNode* element)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(element->name));
}

// A settings file that cannot be read is kept beside it, under a dated name, before anything
// replaces it, so that whatever it still holds can be recovered by hand.
void KeepUnreadableFile(const QString& fileName)
{
    QString copyName;
    // BackUpFile throws on failure, which ends the save before the unreadable file is replaced.
    BackUpFile(fileName, QFileInfo(fileName).absolutePath(), copyName, bumWinCopy);
}

bool FileLoads(TKLBaseXml& xml, const QString& fileName)
{
    try {
        xml.LoadFromFile(fileName);
        // A file that parses but has no document element counts as unloadable too.
        return xml.Root() != nullptr;
    } catch (const std::exception&) {
        return false;
    }
}

// Each segment below the document element is its direct child, made where missing. Creating by the
// exact path (not by the first element of a name found anywhere below) keeps keys of the same name
// in different groups apart: User\AdminPassword must not land inside DBConn\User.
xmlNode* CreateElementPath(xmlNode* root, const QString& path)
{
    // Splits at the backslash only; the document element's own name is skipped when it leads.
    QStringList segments = path.split(QLatin1Char('\\'));
    if (!segments.isEmpty() && segments.first() == ElementName(root))
        segments.removeFirst();
    xmlNode* current = root;
    for (const QString& segment : std::as_const(segments)) {
        const QByteArray name = segment.toUtf8();
        xmlNode* found = nullptr;
        // Children are compared by exact, case-sensitive name, and the first match is taken.
        for (xmlNode* child = current->children; child && !found; child = child->next) {
            if (child->type == XML_ELEMENT_NODE && name == reinterpret_cast<const char*>(child->name))
                found = child;
        }
        if (!found)
            found = xmlNewChild(current, nullptr, reinterpret_cast<const xmlChar*>(name.constData()), nullptr);
        if (!found)
            throw EKLXmlError(QStringLiteral("Cannot create the element %1.").arg(segment));
        current = found;
    }
    return current;
}

} // namespace

void TAppParams::LoadFromXml()
{
    // Declared before the try, so the document is dropped on success and on every throw.
    const TXmlWorkGuard guard(*fXML);
    try {
        fXML->LoadFromFile(fSourceName);
        xmlNode* root = fXML->Root();
        if (!root)
            throw EKLXmlError(QStringLiteral("The settings file %1 has no document element.").arg(fSourceName));
        TSourceReader reader;
        reader.IdCase = Qt::CaseSensitive;  // element names are
        // The names of the list element's child elements, in document order; a list missing from
        // the file gives none.
        reader.ElementNames = [root](const TAppParam* list) {
            QStringList names;
            if (xmlNode* listElement = FindNodeByPath(root, list->Path())) {
                for (xmlNode* item = listElement->children; item; item = item->next) {
                    if (item->type == XML_ELEMENT_NODE)
                        names.append(ElementName(item));
                }
            }
            return names;
        };
        reader.LoadValue = [root](TAppParam* node) {
            // A missing element leaves the node's value and changed flag as they were.
            if (xmlNode* element = FindNodeByPath(root, node->Path()))
                node->SetStoredText(NodeText(element));
        };
        LoadNode(fRoot.get(), reader);
    } catch (const EKLXmlError&) {
        throw;
    } catch (const std::exception& e) {
        throw EKLXmlError(QString::fromUtf8(e.what()));
    }
}

void TAppParams::SaveToXml(bool wholeTree)
{
    // Nothing to write leaves the file as it is, time stamp included.
    if (!wholeTree && !AnyChanged())
        return;
    const TXmlWorkGuard guard(*fXML);
    try {
        // A readable file is updated in place on a partial save. A whole save, a missing file or
        // an unreadable one starts a new document, the unreadable one after being backed up.
        const bool exists = QFileInfo::exists(fSourceName);
        const bool loaded = exists && FileLoads(*fXML, fSourceName);
        if (exists && !loaded)
            KeepUnreadableFile(fSourceName);
        if (wholeTree || !loaded)
            fXML->New(fRoot->NodeName());
        const std::vector<TAppParam*> written = ValuesToWrite(wholeTree);
        for (TAppParam* node : written)
            WriteXmlValue(fXML->Root(), node);
        // Written before flags are cleared, so a failed write leaves every value still marked
        // changed.
        fXML->SaveToFile(fSourceName);
        for (TAppParam* node : written)
            node->SetChanged(false);
    } catch (const EKLXmlError&) {
        throw;
    } catch (const std::exception& e) {
        throw EKLXmlError(QString::fromUtf8(e.what()));
    }
}

void TAppParams::WriteXmlValue(xmlNode* root, TAppParam* node)
{
    const QByteArray text = node->StoredText().toUtf8();
    // xmlNodeAddContentLen takes an int length, so longer text is refused here rather than cut
    // short.
    if (text.size() > INT_MAX)
        throw EKLXmlError(QStringLiteral("The value of %1 is too long.").arg(node->Name()));
    // Found the way a load finds it, so the next load reads what was written here.
    xmlNode* element = FindNodeByPath(root, node->Path());
    // Created only when missing; an existing element keeps its place among its siblings.
    if (!element)
        element = CreateElementPath(root, node->Path());
    // Replaces the old text whole, so an emptied value does not read back as the text it had, and
    // takes the text literally: "&" and "<" are no markup here.
    xmlNodeSetContent(element, nullptr);
    xmlNodeAddContentLen(element, reinterpret_cast<const xmlChar*>(text.constData()), int(text.size()));
}

#pragma once
#include "platform/Exception.h"

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <vector>

class QTimer;

// ---------------------------------------------------------------------------------------------
// Enumeration bounds. C++ enumerations carry no type data, so each enumeration used with the
// helpers below states its first and last member once, at namespace scope after its declaration:
//     KL_ENUM_BOUNDS(TidOkna, idNone, idTest)
// The members between them are taken to be contiguous.
template <class T>
struct TEnumBounds;

#define KL_ENUM_BOUNDS(Type, First, Last)                                                          \
    template <>                                                                                    \
    struct TEnumBounds<Type>                                                                       \
    {                                                                                              \
        static constexpr Type Low = First;                                                         \
        static constexpr Type High = Last;                                                         \
        static constexpr const char* Name = #Type;                                                 \
    };

template <class T>
class TEnum
{
    static_assert(std::is_enum_v<T>, "TEnum works on enumerations");

public:
    TEnum() = delete;

    class EEnum : public Exception
    {
    public:
        explicit EEnum(const QString& text)
            : Exception(QStringLiteral("TEnum<%1>:%2").arg(TypeName(), text))
        {
        }
    };

    [[nodiscard]] static constexpr int Low() { return Ord(TEnumBounds<T>::Low); }
    [[nodiscard]] static constexpr int High() { return Ord(TEnumBounds<T>::High); }
    [[nodiscard]] static constexpr int Ord(T value) { return int(static_cast<std::underlying_type_t<T>>(value)); }
    [[nodiscard]] static T Cast(int ordinal)
    {
        if (ordinal < Low())
            throw EEnum(QStringLiteral("%1 is below min value [%2]").arg(ordinal).arg(Low()));
        if (ordinal > High())
            throw EEnum(QStringLiteral("%1 is above max value [%2]").arg(ordinal).arg(High()));
        return static_cast<T>(ordinal);
    }
    // The name without the classes or namespaces around it.
    [[nodiscard]] static QString TypeName()
    {
        const QString name = QString::fromLatin1(TEnumBounds<T>::Name);
        return name.mid(name.lastIndexOf(QLatin1Char(':')) + 1);
    }
};

namespace KalderClassesDetail {
// Both text dictionaries refuse a second member under one text: it would make the way back
// from the text ambiguous.
template <class T>
void InsertUniqueText(QHash<QString, T>& byText, const QString& text, T member)
{
    if (byText.contains(text))
        throw std::invalid_argument(QStringLiteral("Duplicate text \"%1\" in the names of %2")
                                        .arg(text, TEnum<T>::TypeName())
                                        .toStdString());
    byText.insert(text, member);
}
} // namespace KalderClassesDetail

// ---------------------------------------------------------------------------------------------
// A list of objects that frees them when it owns them. An item handed over as a unique_ptr is
// always owned; a plain pointer only when the list was created owning. The comparer decides
// which item IndexOf and Remove find (0: the same); by default the item itself.
template <class T>
class TKLObjectList
{
    struct TItemRelease
    {
        bool fOwned = true;
        void operator()(T* item) const noexcept
        {
            if (fOwned)
                std::default_delete<T>()(item);
        }
    };
    using TItem = std::unique_ptr<T, TItemRelease>;

public:
    using TComparer = std::function<int(const T& left, const T& right)>;

    explicit TKLObjectList(bool ownsObjects = true)
        : TKLObjectList(TComparer(), ownsObjects)
    {
    }
    TKLObjectList(TComparer comparer, bool ownsObjects)
        : fComparer(std::move(comparer)), fOwnsObjects(ownsObjects)
    {
    }
    virtual ~TKLObjectList() { Clear(); }
    Q_DISABLE_COPY_MOVE(TKLObjectList)

    void Clear()
    {
        // Moved out first, so an item's destructor that looks at the list sees it empty.
        std::vector<TItem> items;
        items.swap(fItems);
        items.clear();
    }
    qsizetype Add(T* item)
    {
        fItems.push_back(TItem(item, TItemRelease{fOwnsObjects}));
        return Count() - 1;
    }
    qsizetype Add(std::unique_ptr<T> item)
    {
        fItems.push_back(TItem(item.release(), TItemRelease{true}));
        return Count() - 1;
    }
    // The index the item had, -1 when it is not in the list.
    qsizetype Remove(const T* item)
    {
        const qsizetype index = IndexOf(item);
        if (index >= 0) {
            TItem removed = std::move(fItems[size_t(index)]);
            fItems.erase(fItems.begin() + index);
        }
        return index;
    }
    [[nodiscard]] qsizetype IndexOf(const T* item) const
    {
        for (size_t i = 0; i < fItems.size(); ++i) {
            const T* candidate = fItems[i].get();
            if (fComparer ? (item != nullptr && candidate != nullptr && fComparer(*candidate, *item) == 0)
                          : candidate == item)
                return qsizetype(i);
        }
        return -1;
    }
    [[nodiscard]] T* GetItem(qsizetype index) const
    {
        if (index < 0 || index >= Count())
            throw std::out_of_range(QStringLiteral("List index %1 out of range (%2 items)")
                                        .arg(index)
                                        .arg(Count())
                                        .toStdString());
        return fItems[size_t(index)].get();
    }
    [[nodiscard]] qsizetype Count() const { return qsizetype(fItems.size()); }
    [[nodiscard]] bool OwnsObjects() const { return fOwnsObjects; }
    [[nodiscard]] auto begin() const { return fItems.begin(); }
    [[nodiscard]] auto end() const { return fItems.end(); }

private:
    std::vector<TItem> fItems;
    TComparer fComparer;
    bool fOwnsObjects;
};

// ---------------------------------------------------------------------------------------------
// A set of members of an enumeration, each with its display name, that reports when its size
// changes. Without names a member's name text is its ordinal and its display name "Enum-"
// followed by the ordinal; with names both are the name given for it.
template <class T>
class TKLCollection
{
public:
    TKLCollection()
    {
        for (int ordinal = Low(); ordinal <= High(); ++ordinal) {
            const T member = TEnum<T>::Cast(ordinal);
            fEnums.insert(QString::number(ordinal), member);
            fNames.insert(member, QStringLiteral("Enum-%1").arg(ordinal));
        }
    }
    explicit TKLCollection(const QStringList& names)
    {
        for (int ordinal = Low(); ordinal <= High() && ordinal - Low() < names.size(); ++ordinal) {
            const T member = TEnum<T>::Cast(ordinal);
            const QString& name = names.at(ordinal - Low());
            KalderClassesDetail::InsertUniqueText(fEnums, name, member);
            fNames.insert(member, name);
        }
    }
    Q_DISABLE_COPY_MOVE(TKLCollection)

    void Clear() { NotifyingChange([this] { fFullSet.clear(); }); }
    void Add(T member) { NotifyingChange([this, member] { fFullSet.insert(member, Names(member)); }); }
    void Substract(T member) { NotifyingChange([this, member] { fFullSet.remove(member); }); }
    [[nodiscard]] bool Contains(T member) const { return fFullSet.contains(member); }
    // An unknown name stands for the first member.
    [[nodiscard]] bool Contains(const QString& name) const { return Contains(Enums(name)); }

    [[nodiscard]] T Enums(const QString& name) const { return fEnums.value(name, TEnum<T>::Cast(Low())); }
    // The member of the ordinal only while its display name leads back to it; only a collection
    // made with names has that.
    [[nodiscard]] T Enums(int ordinal) const
    {
        const T member = TEnum<T>::Cast(ordinal);
        return fEnums.contains(fNames.value(member)) ? member : TEnum<T>::Cast(Low());
    }
    [[nodiscard]] QString Names(T member) const { return fNames.value(member, QStringLiteral("#NA")); }
    [[nodiscard]] QString Names(int ordinal) const { return Names(TEnum<T>::Cast(ordinal)); }

    [[nodiscard]] qsizetype Count() const { return fFullSet.size(); }
    [[nodiscard]] static constexpr int Low() { return TEnum<T>::Low(); }
    [[nodiscard]] static constexpr int High() { return TEnum<T>::High(); }
    // The members in the set with their display names, in ordinal order.
    [[nodiscard]] const QMap<T, QString>& FullSet() const { return fFullSet; }

    std::function<void(TKLCollection& sender)> OnChange;

private:
    template <class TChange>
    void NotifyingChange(TChange change)
    {
        const qsizetype before = fFullSet.size();
        change();
        if (OnChange && fFullSet.size() != before)
            OnChange(*this);
    }

    QHash<QString, T> fEnums;
    QMap<T, QString> fNames;
    QMap<T, QString> fFullSet;
};

// ---------------------------------------------------------------------------------------------
// Display texts of an enumeration's members, both ways. Members beyond the given texts have none.
template <class T>
class TKLEnumDict
{
public:
    explicit TKLEnumDict(const QStringList& names)
    {
        const int low = TEnum<T>::Low();
        for (int ordinal = low; ordinal <= TEnum<T>::High() && ordinal - low < names.size(); ++ordinal) {
            const T member = TEnum<T>::Cast(ordinal);
            KalderClassesDetail::InsertUniqueText(fEnums, names.at(ordinal - low), member);
            fNames.insert(member, names.at(ordinal - low));
        }
    }
    Q_DISABLE_COPY_MOVE(TKLEnumDict)

    // An unknown text gives the first member.
    [[nodiscard]] T Enum(const QString& text) const { return fEnums.value(text, TEnum<T>::Cast(TEnum<T>::Low())); }
    [[nodiscard]] QString Name(T member) const { return fNames.value(member, QStringLiteral("#NA")); }
    [[nodiscard]] bool HasEnum(T member) const { return fNames.contains(member); }
    [[nodiscard]] bool HasName(const QString& text) const { return fEnums.contains(text); }

private:
    QHash<QString, T> fEnums;
    QMap<T, QString> fNames;
};

// ---------------------------------------------------------------------------------------------
// Deferred work on the user-interface thread: a fixed short tick counted down to a wait.
enum TTimerKind { kltikNone, kltikOnce, kltikNormal, kltikOnFlag };
enum TTimerFlag { kltifNone, kltifStart, kltifSuspend, kltifWaitFor, kltifResume, kltifEnd, kltifTimeOut };

class TKLTimer;
using TOnTickHandler = std::function<void(TKLTimer& sender)>;

class TKLTimer
{
public:
    explicit TKLTimer(int tick);
    ~TKLTimer();
    Q_DISABLE_COPY_MOVE(TKLTimer)

    [[nodiscard]] TTimerFlag Flag() const;
    // Takes effect at the next expiry.
    void SetFlag(TTimerFlag flag);
    [[nodiscard]] bool Enabled() const;
    // OnStart runs when the timer goes from off to on, OnEnd when it goes from on to off.
    void SetEnabled(bool value);
    void SetOnStart(TOnTickHandler handler);
    void SetOnEnd(TOnTickHandler handler);
    [[nodiscard]] TTimerKind Kind() const;

    // Every start first stops the run before it, so a burst of starts ends in one call after the
    // last of them.
    void Run(quint32 wait, TOnTickHandler onTick);
    void Run(quint32 wait, quint32 timeOut, TOnTickHandler onTick);
    void Run(quint32 wait, TTimerFlag flag, TOnTickHandler onTick);
    void Run(quint32 wait, quint32 timeOut, TTimerFlag flag, TOnTickHandler onTick);
    void RunOnce(quint32 wait, TOnTickHandler onTick);

    // One tick of the owned timer; tests call it to count without waiting. Nothing happens while
    // the timer is disabled.
    void Tick();

private:
    void Start(TTimerKind kind, TTimerFlag flag, quint32 wait, quint32 timeOut, bool countsTimeOut,
               TOnTickHandler onTick);
    void PlainTick();
    void TimeOutTick();
    void CallOnTick();

    std::unique_ptr<QTimer> fTimer;
    quint32 fTickCount = 0;
    quint32 fThreshold = 0;
    quint32 fTIMOTickCount = 0;
    quint32 fTIMOThreshold = 0;
    bool fEnabled = false;
    bool fCountsTimeOut = false;
    // Grows with every start, so code after a handler can tell that the handler started a new run.
    quint64 fRunNumber = 0;
    TTimerKind fTimerKind = kltikNone;
    TTimerFlag fTimerFlag = kltifNone;
    TOnTickHandler fOnStartNotify;
    TOnTickHandler fOnTickNotify;
    TOnTickHandler fOnEndNotify;
};

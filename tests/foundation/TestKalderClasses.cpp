/*
 * Drives TKLTimer by calling Tick directly, so waits, repeats, time-outs and the suspend, resume
 * and end flags can be counted without real time passing; only one test lets the timer run on the
 * event loop. The rest checks the enum helpers: TEnum casts guarded by the bounds KL_ENUM_BOUNDS
 * declares, and TKLCollection and TKLEnumDict mapping members to names given by position. It also
 * checks TKLObjectList, whose ownership flag and optional comparer decide what Remove and Clear
 * delete and what IndexOf finds.
 */
#include "foundation/KalderClasses.h"

#include <QTest>

enum TidOkna { idNone, idImport, idPlatnicy, idDokumenty, idWysylki, idArchiwum, idAdmin, idTest };
// These bounds are the ordinals TEnum::Cast accepts, here 0 to 7.
KL_ENUM_BOUNDS(TidOkna, idNone, idTest)

enum TThree { thFirst, thSecond, thThird };
// Three members, one more than the two names the collection tests give, so the third shows what
// happens to a member without a name.
KL_ENUM_BOUNDS(TThree, thFirst, thThird)

// Enumerations nested in a window class are named without the class in messages.
struct TSettingsWindow
{
    // The first member is 3, so the bounds run from 3 to 5 and ordinals below 3 are refused.
    enum TParamsCollection : quint8 { parmDB = 3, parmPrint, parmSign };
};
KL_ENUM_BOUNDS(TSettingsWindow::TParamsCollection, TSettingsWindow::parmDB, TSettingsWindow::parmSign)

namespace {

// Counts its own destruction through fFreed, so tests can see exactly which objects a list
// deleted. Copying and moving are disabled, so each count is one real object.
struct TTracked
{
    TTracked(int id, int* freed)
        : fId(id), fFreed(freed)
    {
    }
    ~TTracked() { ++*fFreed; }
    Q_DISABLE_COPY_MOVE(TTracked)
    int fId;
    int* fFreed;
};

} // namespace

// The timer tests build TKLTimer(10) and tick by hand; the time-out rows show one tick standing
// for 10 ms.
class TestKalderClasses : public QObject
{
    Q_OBJECT
private slots:
    void RunOnceFiresAtTheFirstTickAndStops();
    void WaitForFiresOnceAfterTheLastStartAndSuspends();
    void NormalAndOnFlagRunsFollowTheFlag();
    void TimeOutStopsTheRunAfterItsTicks_data();
    void TimeOutStopsTheRunAfterItsTicks();
    void ResumeReloadsTheTimeOutAndFiresAtTheFollowingExpiry();
    void StartAndEndEventsFollowEnablingAndDisabling();
    void HandlerMayStartTheTimerAgain();
    void OwnedTimerTicksOnTheEventLoop();

    void EnumCastChecksTheRange_data();
    void EnumCastChecksTheRange();
    void UnnamedCollectionUsesOrdinals();
    void NamedCollectionFindsMembersByName();
    void CollectionReportsOnlyRealChanges();
    void EnumDictMapsBothWays();
    void DuplicateNamesAreRefused();
    void ObjectListFreesOnlyWhatItOwns();
    void ObjectListFindsItemsThroughItsComparer();
};

// A 5 ms wait is shorter than one tick, so the first tick fires the handler and ends the run;
// later ticks do nothing.
void TestKalderClasses::RunOnceFiresAtTheFirstTickAndStops()
{
    TKLTimer timer(10);
    int calls = 0;
    timer.RunOnce(5, [&](TKLTimer&) { ++calls; });
    QVERIFY(timer.Enabled());
    timer.Tick();
    QCOMPARE(calls, 1);
    QVERIFY(!timer.Enabled());
    timer.Tick();
    QCOMPARE(calls, 1);
}

// With 10 ms ticks, a 95 ms wait fires on the ninth tick after the last Run, and only once. The
// timer then sits in kltifSuspend, still enabled, with no further calls.
void TestKalderClasses::WaitForFiresOnceAfterTheLastStartAndSuspends()
{
    TKLTimer timer(10);
    int calls = 0;
    const auto handler = [&](TKLTimer&) { ++calls; };
    timer.Run(95, kltifWaitFor, handler);
    for (int tick = 0; tick < 5; ++tick)
        timer.Tick();
    // A new start in the middle of the wait counts the whole wait again.
    timer.Run(95, kltifWaitFor, handler);
    for (int tick = 0; tick < 8; ++tick)
        timer.Tick();
    QCOMPARE(calls, 0);
    timer.Tick();
    QCOMPARE(calls, 1);
    QCOMPARE(timer.Flag(), kltifSuspend);
    QVERIFY(timer.Enabled());
    for (int tick = 0; tick < 30; ++tick)
        timer.Tick();
    QCOMPARE(calls, 1);

    // kltifEnd lets the suspended timer switch itself off within nine ticks, without calling the
    // handler again.
    timer.SetFlag(kltifEnd);
    for (int tick = 0; tick < 9; ++tick)
        timer.Tick();
    QVERIFY(!timer.Enabled());
    QCOMPARE(calls, 1);
}

// A plain Run repeats: 30 ms at 10 ms per tick gives a call every third tick, three in nine ticks.
// With kltifStart a 20 ms run calls every second tick, and setting kltifNone stops the calls but
// keeps the timer enabled.
void TestKalderClasses::NormalAndOnFlagRunsFollowTheFlag()
{
    TKLTimer timer(10);
    int calls = 0;
    const auto handler = [&](TKLTimer&) { ++calls; };
    timer.Run(30, handler);
    for (int tick = 0; tick < 9; ++tick)
        timer.Tick();
    QCOMPARE(calls, 3);

    calls = 0;
    timer.Run(20, kltifStart, handler);
    for (int tick = 0; tick < 6; ++tick)
        timer.Tick();
    QCOMPARE(calls, 3);
    timer.SetFlag(kltifNone);
    for (int tick = 0; tick < 6; ++tick)
        timer.Tick();
    QCOMPARE(calls, 3);
    QVERIFY(timer.Enabled());
}

// Each row pairs a time-out in ms with the tick on which the run must stop: 15 ms still lasts into
// the second tick, and 1000 ms ends at the hundredth.
void TestKalderClasses::TimeOutStopsTheRunAfterItsTicks_data()
{
    QTest::addColumn<quint32>("timeOut");
    QTest::addColumn<int>("ticks");
    QTest::newRow("shorter than two ticks") << quint32(15) << 2;
    QTest::newRow("one second") << quint32(1000) << 100;
}

void TestKalderClasses::TimeOutStopsTheRunAfterItsTicks()
{
    QFETCH(quint32, timeOut);
    QFETCH(int, ticks);
    TKLTimer timer(10);
    int calls = 0;
    // The 100000 ms wait never expires within the test, so only the time-out can end the run,
    // leaving kltifTimeOut and no handler call.
    timer.Run(100000, timeOut, kltifWaitFor, [&](TKLTimer&) { ++calls; });
    for (int tick = 1; tick < ticks; ++tick)
        timer.Tick();
    QVERIFY(timer.Enabled());
    QCOMPARE(timer.Flag(), kltifWaitFor);
    timer.Tick();
    QVERIFY(!timer.Enabled());
    QCOMPARE(timer.Flag(), kltifTimeOut);
    QCOMPARE(calls, 0);
}

void TestKalderClasses::ResumeReloadsTheTimeOutAndFiresAtTheFollowingExpiry()
{
    TKLTimer timer(10);
    int calls = 0;
    // Expiry every two ticks, time-out after five.
    timer.Run(20, 50, kltifWaitFor, [&](TKLTimer&) { ++calls; });
    timer.Tick();
    timer.Tick();
    QCOMPARE(calls, 1);
    QCOMPARE(timer.Flag(), kltifSuspend);
    // kltifResume is set after the third tick, and the fourth tick turns it back into
    // kltifWaitFor.
    timer.Tick();
    timer.SetFlag(kltifResume);
    timer.Tick();
    QCOMPARE(timer.Flag(), kltifWaitFor);
    QCOMPARE(calls, 1);
    // Without the reload the fifth tick would time out.
    timer.Tick();
    QVERIFY(timer.Enabled());
    // The sixth tick is two ticks after the resume, the next expiry.
    timer.Tick();
    QCOMPARE(calls, 2);
    QCOMPARE(timer.Flag(), kltifSuspend);
}

// Disabling an idle timer sends no end event, and a run with an empty handler still starts. A new
// run ends the running one before starting again, and SetEnabled(false) ends the last run.
void TestKalderClasses::StartAndEndEventsFollowEnablingAndDisabling()
{
    TKLTimer timer(10);
    QStringList events;
    timer.SetOnStart([&](TKLTimer&) { events << QStringLiteral("start"); });
    timer.SetOnEnd([&](TKLTimer&) { events << QStringLiteral("end"); });
    timer.SetEnabled(false);
    QVERIFY(events.isEmpty());
    timer.RunOnce(10, TOnTickHandler());
    QCOMPARE(events, QStringList({"start"}));
    // A start while running ends the old run first.
    timer.Run(10, kltifWaitFor, TOnTickHandler());
    QCOMPARE(events, QStringList({"start", "end", "start"}));
    timer.SetEnabled(false);
    QCOMPARE(events, QStringList({"start", "end", "start", "end"}));
}

// The handler re-arms its own timer with a 20 ms run. The timer stays enabled after the first
// tick, the second handler fires two ticks later, and the timer then stops.
void TestKalderClasses::HandlerMayStartTheTimerAgain()
{
    TKLTimer timer(10);
    QStringList calls;
    const std::function<void(TKLTimer&)> second = [&](TKLTimer&) { calls << QStringLiteral("second"); };
    timer.RunOnce(10, [&calls, second](TKLTimer& sender) {
        calls << QStringLiteral("first");
        sender.RunOnce(20, second);
    });
    timer.Tick();
    QVERIFY(timer.Enabled());
    timer.Tick();
    timer.Tick();
    QCOMPARE(calls, QStringList({"first", "second"}));
    QVERIFY(!timer.Enabled());
}

// There are no manual ticks here: the timer drives itself, and QTRY_VERIFY keeps the event loop
// running until the flag is set or its default timeout passes.
void TestKalderClasses::OwnedTimerTicksOnTheEventLoop()
{
    TKLTimer timer(10);
    bool fired = false;
    timer.RunOnce(30, [&](TKLTimer&) { fired = true; });
    QTRY_VERIFY(fired);
    QVERIFY(!timer.Enabled());
}

// TEnum<TidOkna> accepts 0 to 7, and its message names the enum, the ordinal and the violated
// bound.
void TestKalderClasses::EnumCastChecksTheRange_data()
{
    QTest::addColumn<int>("ordinal");
    QTest::addColumn<QString>("message");
    QTest::newRow("above") << 8 << "TEnum<TidOkna>:8 is above max value [7]";
    QTest::newRow("below") << -1 << "TEnum<TidOkna>:-1 is below min value [0]";
    QTest::newRow("inside") << 7 << "";
}

void TestKalderClasses::EnumCastChecksTheRange()
{
    QFETCH(int, ordinal);
    QFETCH(QString, message);
    try {
        // Cast and Ord round-trip an ordinal inside the bounds; outside them Cast throws EEnum
        // before Ord runs.
        QCOMPARE(TEnum<TidOkna>::Ord(TEnum<TidOkna>::Cast(ordinal)), ordinal);
        QVERIFY(message.isEmpty());
    } catch (const TEnum<TidOkna>::EEnum& e) {
        QCOMPARE(e.Message(), message);
    }
    using TNested = TEnum<TSettingsWindow::TParamsCollection>;
    QCOMPARE(TNested::Low(), 3);
    QCOMPARE(TNested::High(), 5);
    QCOMPARE(TNested::Cast(4), TSettingsWindow::parmPrint);
    try {
        (void)TNested::Cast(2);
        QFAIL("an ordinal below the first member was cast");
    } catch (const Exception& e) {
        // For an enum nested in a class, the message drops the class name, and the exception is
        // caught through its Exception base.
        QCOMPARE(e.Message(), QStringLiteral("TEnum<TParamsCollection>:2 is below min value [3]"));
    }
}

// Without names each member shows as Enum- plus its ordinal, and Enums reads a decimal ordinal
// from text, while the text Enum-1 is not read back and gives the first member. Ordinals outside
// the bounds throw EEnum.
void TestKalderClasses::UnnamedCollectionUsesOrdinals()
{
    const TKLCollection<TThree> collection;
    QCOMPARE(collection.Low(), 0);
    QCOMPARE(collection.High(), 2);
    QCOMPARE(collection.Names(thSecond), QStringLiteral("Enum-1"));
    QCOMPARE(collection.Names(2), QStringLiteral("Enum-2"));
    QCOMPARE(collection.Enums(QStringLiteral("1")), thSecond);
    QCOMPARE(collection.Enums(QStringLiteral("Enum-1")), thFirst);
    QCOMPARE(collection.Enums(2), thFirst);
    QVERIFY_THROWS_EXCEPTION(TEnum<TThree>::EEnum, (void)collection.Names(3));
    QVERIFY_THROWS_EXCEPTION(TEnum<TThree>::EEnum, (void)collection.Enums(-1));
}

// Names are given by position, so Baza and Wydruk belong to the first two members and the third
// shows #NA. Contains with a name looks up the member of that name. An unknown name counts as the
// first member, so it is contained once thFirst is added.
void TestKalderClasses::NamedCollectionFindsMembersByName()
{
    TKLCollection<TThree> collection(QStringList({"Baza", "Wydruk"}));
    QCOMPARE(collection.Enums(QStringLiteral("Wydruk")), thSecond);
    QCOMPARE(collection.Enums(1), thSecond);
    QCOMPARE(collection.Names(thThird), QStringLiteral("#NA"));
    QCOMPARE(collection.Enums(2), thFirst);
    QVERIFY(!collection.Contains(QStringLiteral("Wydruk")));
    collection.Add(thSecond);
    QVERIFY(collection.Contains(QStringLiteral("Wydruk")));
    QVERIFY(!collection.Contains(QStringLiteral("nieznana")));
    collection.Add(thFirst);
    QVERIFY(collection.Contains(QStringLiteral("nieznana")));
    // FullSet lists the two given names; thThird, which has none, is not among them.
    QCOMPARE(collection.FullSet().values(), QStringList({"Baza", "Wydruk"}));
}

// OnChange fires only when the contents change. Clearing an empty collection, removing an absent
// member and adding a present one are silent, so the seven calls below bring four changes.
void TestKalderClasses::CollectionReportsOnlyRealChanges()
{
    TKLCollection<TThree> collection;
    int changes = 0;
    collection.OnChange = [&](TKLCollection<TThree>& sender) {
        QCOMPARE(&sender, &collection);
        ++changes;
    };
    collection.Clear();
    collection.Substract(thThird);
    QCOMPARE(changes, 0);
    collection.Add(thThird);
    collection.Add(thThird);
    QCOMPARE(changes, 1);
    QCOMPARE(collection.Count(), 1);
    QVERIFY(collection.Contains(thThird));
    collection.Add(thFirst);
    collection.Substract(thThird);
    QCOMPARE(changes, 3);
    collection.Clear();
    QCOMPARE(changes, 4);
    QCOMPARE(collection.Count(), 0);
}

// Names map both ways by position. A member beyond the names gives #NA, and a name not found, here
// one differing only in case, gives the first member. #NA is not itself a stored name.
void TestKalderClasses::EnumDictMapsBothWays()
{
    const TKLEnumDict<TThree> names(QStringList({"Wysłano", "Błąd"}));
    QCOMPARE(names.Name(thSecond), QStringLiteral("Błąd"));
    QCOMPARE(names.Enum(QStringLiteral("Błąd")), thSecond);
    QCOMPARE(names.Name(thThird), QStringLiteral("#NA"));
    QCOMPARE(names.Enum(QStringLiteral("błąd")), thFirst);
    QVERIFY(names.HasEnum(thFirst));
    QVERIFY(!names.HasEnum(thThird));
    QVERIFY(names.HasName(QStringLiteral("Wysłano")));
    QVERIFY(!names.HasName(QStringLiteral("#NA")));
}

// A repeated name among the members' names makes both types throw std::invalid_argument. A fourth
// text is never read, so its repeat of A goes unseen.
void TestKalderClasses::DuplicateNamesAreRefused()
{
    const QStringList twice({"A", "B", "A"});
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, TKLEnumDict<TThree>{twice});
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, TKLCollection<TThree>{twice});
    // Texts beyond the last member are never read.
    const TKLEnumDict<TThree> longer(QStringList({"A", "B", "C", "A"}));
    QCOMPARE(longer.Enum(QStringLiteral("C")), thThird);
}

// Add returns the index of the new item. Remove returns the index it removed from and deletes the
// item when the list owns it. GetItem throws std::out_of_range outside the items. The item still
// left at the end is deleted with the list, making three.
void TestKalderClasses::ObjectListFreesOnlyWhatItOwns()
{
    int freed = 0;
    {
        TKLObjectList<TTracked> owning;
        QCOMPARE(owning.Add(std::make_unique<TTracked>(1, &freed)), 0);
        TTracked* second = owning.GetItem(owning.Add(std::make_unique<TTracked>(2, &freed)));
        owning.Add(std::make_unique<TTracked>(3, &freed));
        QCOMPARE(owning.Remove(second), 1);
        QCOMPARE(freed, 1);
        QCOMPARE(owning.Count(), 2);
        QCOMPARE(owning.GetItem(1)->fId, 3);
        QCOMPARE(owning.Remove(owning.GetItem(0)), 0);
        QCOMPARE(freed, 2);
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, (void)owning.GetItem(1));
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, (void)owning.GetItem(-1));
    }
    QCOMPARE(freed, 3);

    freed = 0;
    TTracked kept(7, &freed);
    {
        // A list constructed with false does not delete the raw pointer it is given, yet Clear
        // still deletes the item that came in as a unique_ptr. So freed becomes 1, and kept
        // survives both Clear and the list's destruction.
        TKLObjectList<TTracked> view(false);
        view.Add(&kept);
        view.Add(std::make_unique<TTracked>(8, &freed));
        int ids = 0;
        for (const auto& item : view)
            ids += item->fId;
        // 7 from kept plus 8 from the item passed as a unique_ptr.
        QCOMPARE(ids, 15);
        view.Clear();
        QCOMPARE(freed, 1);
        QCOMPARE(view.Count(), 0);
        view.Add(&kept);
    }
    QCOMPARE(freed, 1);
    QCOMPARE(kept.fId, 7);
}

void TestKalderClasses::ObjectListFindsItemsThroughItsComparer()
{
    int freed = 0;
    // The comparer returns 0 for equal ids, so IndexOf and Remove find the listed item equal to
    // the probe even though the probe is a different object; true makes the list own its items.
    TKLObjectList<TTracked> byId([](const TTracked& a, const TTracked& b) { return a.fId == b.fId ? 0 : -1; }, true);
    byId.Add(std::make_unique<TTracked>(1, &freed));
    byId.Add(std::make_unique<TTracked>(2, &freed));
    const TTracked probe(2, &freed);
    QCOMPARE(byId.IndexOf(&probe), 1);
    QCOMPARE(byId.Remove(&probe), 1);
    QCOMPARE(freed, 1);
    // The item with id 2 is already gone, so a second Remove reports -1.
    QCOMPARE(byId.Remove(&probe), -1);

    // Without a comparer, items are compared by identity, so a different object with the same id
    // is not found.
    TKLObjectList<TTracked> byIdentity;
    byIdentity.Add(std::make_unique<TTracked>(2, &freed));
    QCOMPARE(byIdentity.IndexOf(&probe), -1);
}

QTEST_GUILESS_MAIN(TestKalderClasses)
#include "TestKalderClasses.moc"

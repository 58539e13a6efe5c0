#include "platform/TInstanceActivation.h"
#include "tests/support/TestSupport.h"

#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QUuid>

#include <atomic>
#include <memory>

namespace {

// Test captions are unique, so parallel test runs never reach each other's listener.
QString UniqueCaption()
{
    return QStringLiteral("Vantor test ") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The second start runs in another thread, as it would in another process: the answer needs the
// running instance's event loop, which the test keeps turning meanwhile.
bool RequestFromAnotherThread(const QString& caption)
{
    std::atomic<int> result{-1};
    std::unique_ptr<QThread> second(QThread::create([&result, caption] {
        result = RequestInstanceActivation(caption) ? 1 : 0;
    }));
    second->start();
    while (!second->wait(10))
        QCoreApplication::processEvents();
    return result == 1;
}

} // namespace

class TestInstanceActivation : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void NoListenerMeansNoOtherInstance();
    void RunningInstanceIsAskedToComeForward();
    void OnlyOneInstanceListensPerCaption();
    void ForeignRequestsAreIgnored();

private:
    TTestEnvironment fEnv;
};

void TestInstanceActivation::initTestCase()
{
    // The sockets go into a runtime folder of the test's own, private as the real one is.
    const QString runtime = fEnv.NewFolder(QStringLiteral("runtime"));
    QVERIFY(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    QVERIFY(InstanceServerName(QStringLiteral("Vantor")).startsWith(runtime + QLatin1Char('/')));
}

void TestInstanceActivation::NoListenerMeansNoOtherInstance()
{
    QVERIFY(!RequestInstanceActivation(UniqueCaption(), 500));
}

void TestInstanceActivation::RunningInstanceIsAskedToComeForward()
{
    const QString caption = UniqueCaption();
    TInstanceListener listener;
    QVERIFY(listener.Listen(caption));
    QSignalSpy activated(&listener, &TInstanceListener::ActivationRequested);

    QVERIFY(RequestFromAnotherThread(caption.toUpper()));  // captions match without regard to case
    QTRY_COMPARE(activated.count(), 1);
    QVERIFY(!RequestFromAnotherThread(caption + QStringLiteral(" other")));
    QCOMPARE(activated.count(), 1);
}

void TestInstanceActivation::OnlyOneInstanceListensPerCaption()
{
    const QString caption = UniqueCaption();
    {
        auto first = std::make_unique<TInstanceListener>();
        QVERIFY(first->Listen(caption));
        // The probe of the second start needs the first's event loop to accept it.
        std::atomic<int> second{-1};
        std::unique_ptr<QThread> starter(QThread::create([&second, caption] {
            TInstanceListener listener;
            second = listener.Listen(caption) ? 1 : 0;
        }));
        starter->start();
        while (!starter->wait(10))
            QCoreApplication::processEvents();
        QCOMPARE(second.load(), 0);
        QVERIFY(RequestFromAnotherThread(caption));
    }
    // Once the first has gone, the next start takes over.
    TInstanceListener next;
    QVERIFY(next.Listen(caption));
    QVERIFY(RequestFromAnotherThread(caption));
}

void TestInstanceActivation::ForeignRequestsAreIgnored()
{
    const QString caption = UniqueCaption();
    TInstanceListener listener;
    QVERIFY(listener.Listen(caption));
    QSignalSpy activated(&listener, &TInstanceListener::ActivationRequested);

    QLocalSocket socket;
    socket.connectToServer(InstanceServerName(caption));
    QVERIFY(socket.waitForConnected(1000));
    socket.write("show me your secrets\n");
    QVERIFY(socket.waitForBytesWritten(1000));
    QTRY_COMPARE(socket.state(), QLocalSocket::UnconnectedState);
    QCOMPARE(activated.count(), 0);
}

QTEST_GUILESS_MAIN(TestInstanceActivation)
#include "TestInstanceActivation.moc"

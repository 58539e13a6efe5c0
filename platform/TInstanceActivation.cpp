/*
 * Lets a second start of the program hand control to the first through a local socket. Both sides
 * derive the same socket name from the caption. The running instance listens and answers a
 * one-line request, and the newcomer sends that request and waits for the one-line answer.
 */
#include "platform/TInstanceActivation.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace {

const QByteArray ActivateRequest = QByteArrayLiteral("activate\n");
const QByteArray ActivateAnswer = QByteArrayLiteral("ok\n");

} // namespace

QString InstanceServerName(const QString& caption)
{
    // Upper-casing before hashing makes captions that differ only in case meet on one socket; 32
    // hex digits keep 128 bits of the SHA-256 digest.
    const QByteArray digest = QCryptographicHash::hash(caption.toUpper().toUtf8(), QCryptographicHash::Sha256);
    const QString name = QStringLiteral("kalder-instance-") + QString::fromLatin1(digest.toHex().left(32));
    // The user's runtime folder is private to them, so no other user can listen in our place.
    // Without one the name lands in the temporary folder, where the socket's own rights apply.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? name : QDir(runtime).filePath(name);
}

TInstanceListener::TInstanceListener(QObject* parent)
    : QObject(parent)
{
}

TInstanceListener::~TInstanceListener() = default;

bool TInstanceListener::Listen(const QString& caption)
{
    const QString name = InstanceServerName(caption);
    {
        // A socket file left by an instance that ended without closing it answers no one.
        QLocalSocket probe;
        probe.connectToServer(name);
        if (probe.waitForConnected(500))
            return false;
    }
    // Reached only when nobody answered the probe, so removing a leftover socket file cannot take
    // the name from a live instance.
    QLocalServer::removeServer(name);
    fServer = std::make_unique<QLocalServer>();
    fServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!fServer->listen(name)) {
        fServer.reset();
        return false;
    }
    connect(fServer.get(), &QLocalServer::newConnection, this, &TInstanceListener::ServeConnection);
    return true;
}

void TInstanceListener::ServeConnection()
{
    while (QLocalSocket* socket = fServer->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                // Waits for more data while a partial line could still become the 9-byte request;
                // more bytes than that without a newline can never match it.
                if (socket->bytesAvailable() > ActivateRequest.size())
                    socket->abort();  // not one of ours
                return;
            }
            if (socket->readLine() == ActivateRequest) {
                socket->write(ActivateAnswer);
                socket->flush();
                emit ActivationRequested();
            }
            // Every full line ends the talk. An unknown line gets no answer, so the asking side
            // times out and reports false.
            socket->disconnectFromServer();
        });
    }
}

bool RequestInstanceActivation(const QString& caption, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(InstanceServerName(caption));
    // Each wait below gets the whole timeoutMs of its own, so the total time can run past it.
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(ActivateRequest);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    return socket.readLine() == ActivateAnswer;
}

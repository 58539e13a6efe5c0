/*
 * Binds a loopback socket on a port the system picks, reads that port back and starts one thread
 * that serves a single connection. Serve gathers bytes until the header's blank line and any
 * Content-Length body have arrived, then sends the fixed answer and closes the client. Received
 * joins that thread, so fReceived is read only after serving has ended. The destructor shuts the
 * listening socket down before joining, so a thread still waiting for a client can end.
 */
#include "tests/support/RawHttpServer.h"

#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

TRawHttpServer::TRawHttpServer(QByteArray answer)
    : fAnswer(std::move(answer))
{
    fSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    // A zero sin_port lets bind choose a free port; getsockname then reports which one it took.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fSocket < 0 || ::bind(fSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
        || ::listen(fSocket, 1) != 0 || ::getsockname(fSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        qFatal("raw server: cannot listen on 127.0.0.1");
    fPort = ntohs(address.sin_port);
    fThread = std::thread([this] { Serve(); });
}

TRawHttpServer::~TRawHttpServer()
{
    ::shutdown(fSocket, SHUT_RDWR);
    fThread.join();
    ::close(fSocket);
}

QString TRawHttpServer::Url() const
{
    return QStringLiteral("http://127.0.0.1:%1/put/here").arg(fPort);
}

QByteArray TRawHttpServer::Received()
{
    fThread.join();
    // A new empty thread keeps fThread joinable, so the destructor's join and a second Received
    // both still have a thread to join.
    fThread = std::thread([] {});
    return fReceived;
}

void TRawHttpServer::Serve()
{
    const int client = ::accept(fSocket, nullptr, nullptr);
    if (client < 0)
        return;
    char buffer[4096];
    for (;;) {
        const qsizetype headEnd = fReceived.indexOf("\r\n\r\n");
        if (headEnd >= 0) {
            const QByteArray head = fReceived.left(headEnd).toLower();
            const qsizetype at = head.indexOf("content-length:");
            // 15 is the length of "content-length:"; a head holding "content-length: 42\r" gives
            // 42. A head with no such header awaits no body.
            const qsizetype bodyLength = at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
            // The request is complete once the header, its four-byte blank line and bodyLength
            // more bytes are in.
            if (fReceived.size() >= headEnd + 4 + bodyLength)
                break;
        }
        const ssize_t got = ::recv(client, buffer, sizeof(buffer), 0);
        // A closed or failed connection still gets the answer, with whatever had arrived kept in
        // fReceived.
        if (got <= 0)
            break;
        fReceived.append(buffer, got);
    }
    (void)::send(client, fAnswer.constData(), size_t(fAnswer.size()), MSG_NOSIGNAL);
    ::close(client);
}

#pragma once
#include <QByteArray>
#include <QString>

#include <thread>

// A plain-TCP server on 127.0.0.1 that takes one request, records its bytes exactly as they
// arrived and answers with a fixed text: what goes on the wire does not depend on TLS, and an
// HTTP parser would hide empty or duplicated headers.
class TRawHttpServer
{
public:
    explicit TRawHttpServer(QByteArray answer);
    ~TRawHttpServer();
    TRawHttpServer(const TRawHttpServer&) = delete;
    TRawHttpServer& operator=(const TRawHttpServer&) = delete;

    [[nodiscard]] QString Url() const;
    // Waits for the one request to be answered, then gives its bytes.
    [[nodiscard]] QByteArray Received();

private:
    void Serve();

    QByteArray fAnswer;
    QByteArray fReceived;
    int fSocket = -1;
    int fPort = 0;
    std::thread fThread;
};

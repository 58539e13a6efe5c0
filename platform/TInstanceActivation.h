#pragma once
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

// The running instance's side of "bring the program that is already running to the front": it
// listens on a local socket named after the program's caption, private to the user, and
// announces every request. The window side connects ActivationRequested to raising its window.
class TInstanceListener : public QObject
{
    Q_OBJECT
public:
    explicit TInstanceListener(QObject* parent = nullptr);
    ~TInstanceListener() override;

    // False when another live instance listens under the caption already, or the socket cannot
    // be created.
    [[nodiscard]] bool Listen(const QString& caption);

signals:
    void ActivationRequested();

private:
    void ServeConnection();
    std::unique_ptr<QLocalServer> fServer;
};

// The socket name for a caption: the same for every instance of this user, letter case aside.
[[nodiscard]] QString InstanceServerName(const QString& caption);

// Asks the instance listening under the caption to come to the front; true when it answered
// within the time.
[[nodiscard]] bool RequestInstanceActivation(const QString& caption, int timeoutMs = 3000);

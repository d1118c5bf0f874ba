#pragma once

#include "signin/browser_opener.h"
#include "signin/loopback_server.h"

#include <QCoroTask>
#include <QObject>
#include <QTimer>

#include <chrono>

namespace nolv::signin {

// One wait for the user's web browser: a loopback listener whose handler settles the attempt,
// a cancel, and a timeout. It settles once; what comes after that is ignored.
class BrowserAttempt : public QObject
{
    Q_OBJECT

public:
    enum class Result { Pending, Succeeded, Aborted, Failed };

    BrowserAttempt(LoopbackServer::Handler handler, std::chrono::milliseconds timeout, QObject *parent = nullptr);

    // Starts listening and opens `pageFor(baseUrl)` in the browser. Throws when no port can be
    // bound. A browser that cannot be opened does not end the wait: the user can still open
    // `pageUrl()` by hand.
    void start(const BrowserOpener &opener, const std::function<QUrl(const QUrl &baseUrl)> &pageFor);
    QUrl baseUrl() const { return m_server->baseUrl(); }
    // The page the user is to open, once started.
    const QUrl &pageUrl() const { return m_pageUrl; }
    bool browserOpened() const { return m_browserOpened; }

    // Waits until the attempt is settled.
    QCoro::Task<> settled();

    void succeed(QString value);
    void fail(QString message);
    void abort();

    Result result() const { return m_result; }
    // The value given to succeed(), or the message given to fail().
    const QString &value() const { return m_value; }

Q_SIGNALS:
    void finished();

private:
    void settle(Result result, QString value);

    LoopbackServer *m_server;
    QTimer m_timeout;
    QUrl m_pageUrl;
    bool m_browserOpened = false;
    Result m_result = Result::Pending;
    QString m_value;
};

} // namespace nolv::signin

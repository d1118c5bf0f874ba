/*
 * Collects Qt log messages as category/message pairs for as long as the object lives, by
 * installing a process-wide message handler. The static s_current links the free handler function
 * to the live instance: the constructor sets it before installing the handler, and the destructor
 * reinstalls the earlier handler before clearing it. Only one capture is current at a time; a
 * newer one takes over s_current, and destroying either one stops all recording. lines() returns
 * messages of one exact category, or of every category when given null.
 */
#pragma once

#include "support/emulator_accounts.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QStringList>

namespace nolv::test {

// Records every log line while alive (and still lets the previous handler print it).
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines(const char *category = "nolv.cloud.auth") const;

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);

    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QList<QPair<QString, QString>> m_lines; // category, message
    static LogCapture *s_current;
};

inline LogCapture *LogCapture::s_current = nullptr;

inline LogCapture::LogCapture()
{
    s_current = this;
    m_previous = qInstallMessageHandler(&LogCapture::handler);
}

inline LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    s_current = nullptr;
}

inline QStringList LogCapture::lines(const char *category) const
{
    QMutexLocker lock(&m_mutex);
    QStringList result;
    for (const auto &[lineCategory, message] : m_lines) {
        if (!category || lineCategory == QLatin1String(category))
            result << message;
    }
    return result;
}

// Messages can arrive from any thread, so the mutex guards m_lines; a null category is stored as
// an empty string. The lock is released before forwarding, so a previous handler that logs again
// does not block on it.
inline void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    LogCapture *self = s_current;
    if (!self)
        return;
    {
        QMutexLocker lock(&self->m_mutex);
        self->m_lines.append({QString::fromUtf8(context.category ? context.category : ""), message});
    }
    if (self->m_previous)
        self->m_previous(type, context, message);
}

} // namespace nolv::test

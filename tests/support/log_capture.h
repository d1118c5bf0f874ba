#pragma once

#include <QList>
#include <QMessageLogContext>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

namespace nolv::test {

// Records every log line while alive (and still lets the previous handler print it). One at a
// time per process.
class LogCapture
{
public:
    LogCapture()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // The lines of `category` (every line when null), oldest first.
    QStringList lines(const char *category) const
    {
        QMutexLocker lock(&m_mutex);
        QStringList result;
        for (const auto &[lineCategory, message] : m_lines) {
            if (!category || lineCategory == QLatin1String(category))
                result << message;
        }
        return result;
    }

    // Called with each line, on the thread that logged it, right after it is recorded: a test
    // can act at an exact point of the code under test.
    std::function<void(const QString &category, const QString &message)> onLine;

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        LogCapture *self = s_current;
        if (!self)
            return;
        {
            QMutexLocker lock(&self->m_mutex);
            self->m_lines.append({QString::fromUtf8(context.category ? context.category : ""), message});
        }
        if (self->onLine)
            self->onLine(QString::fromUtf8(context.category ? context.category : ""), message);
        if (self->m_previous)
            self->m_previous(type, context, message);
    }

    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QList<QPair<QString, QString>> m_lines; // category, message
    static inline LogCapture *s_current = nullptr;
};

} // namespace nolv::test

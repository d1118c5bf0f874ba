#pragma once

#include <QMutex>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

namespace nolv::test {

// Records the lines of one logging category while alive, and hands each to `onLine` on the
// thread that logged it (for the uploader: the test's own thread, inside the uploader's
// call). Other categories go on to the previous handler.
class LogLines
{
public:
    explicit LogLines(const char *category)
        : m_category(category)
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&LogLines::handler);
    }
    ~LogLines()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    LogLines(const LogLines &) = delete;
    LogLines &operator=(const LogLines &) = delete;

    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    qsizetype count(const QString &line) const { return lines().count(line); }
    qsizetype countStartingWith(const QString &prefix) const
    {
        qsizetype n = 0;
        for (const QString &line : lines())
            n += line.startsWith(prefix) ? 1 : 0;
        return n;
    }
    QStringList startingWith(const QString &prefix) const { return lines().filter(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(prefix))); }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_lines.clear();
    }

    std::function<void(const QString &line)> onLine;

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        LogLines *self = s_current;
        if (self && context.category && qstrcmp(context.category, self->m_category) == 0) {
            {
                QMutexLocker lock(&self->m_mutex);
                self->m_lines.append(message);
            }
            if (self->onLine)
                self->onLine(message);
        }
        if (self && self->m_previous)
            self->m_previous(type, context, message);
    }

    const char *m_category;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_lines;
    static inline LogLines *s_current = nullptr;
};

} // namespace nolv::test

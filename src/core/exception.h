#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace nolv {

// A failure raised by the application's own code. It carries a text; shown to the user or
// stored, it renders as "Exception: " followed by that text.
class Exception : public std::exception
{
public:
    explicit Exception(QString message);

    const QString &message() const noexcept { return m_message; }
    QString toString() const { return QStringLiteral("Exception: ") + m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// Renders any caught exception the way the user sees it.
QString describeException(const std::exception_ptr &error);

} // namespace nolv

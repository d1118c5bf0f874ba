#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QQuickItem>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <cmath>

namespace nolv::test {

// Text that looks like markup, for the screens that must draw text from documents, the
// service or other applications as it is: an image whose address is a listener of the test
// (which counts the connections it gets: a screen that renders the markup fetches the image),
// then the name in bold.
class MarkupProbe
{
public:
    MarkupProbe()
    {
        m_listener.listen(QHostAddress::LocalHost);
        QObject::connect(&m_listener, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_listener.nextPendingConnection()) {
                ++m_requests;
                socket->abort();
            }
        });
    }

    QString markup(const QString &name) const
    {
        return QStringLiteral("<img src=\"http://127.0.0.1:%1/%2.png\"><b>%2</b>").arg(m_listener.serverPort()).arg(name);
    }
    // Connections made to the image's address so far.
    int requests() const { return m_requests; }

private:
    QTcpServer m_listener;
    int m_requests = 0;
};

// Whether a Text, Label or TextEdit draws its text as the characters it holds: its natural
// width is that of the text in its font (markup drawn as rich text shows an image and one bold
// word instead).
inline testing::AssertionResult drawnAsItIs(const QQuickItem *item)
{
    const QString text = item->property("text").toString();
    const double literal = QFontMetricsF(item->property("font").value<QFont>()).horizontalAdvance(text);
    if (std::abs(item->implicitWidth() - literal) <= 2.0)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << item->metaObject()->className() << " is " << item->implicitWidth() << " wide for \""
                                       << text.toStdString() << "\", which is " << literal << " wide as it stands";
}

} // namespace nolv::test

// A guard over the application's QML (beside the tests that show stored and outside text on
// screen): every item that draws a text sets a plain format, and no list draws its entries with
// a stock delegate (which draws markup, and crashes on an image in it).
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// The QML files under src/ and app/, each as its path and its text with comments and string
// contents blanked out (so that braces and names in them count for nothing).
QList<std::pair<QString, QString>> qmlSources()
{
    QList<std::pair<QString, QString>> files;
    for (const char *folder : {"src", "app"}) {
        QDirIterator it(QStringLiteral(NOLV_SOURCE_DIR "/") + QLatin1String(folder), {QStringLiteral("*.qml")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            QString text = QString::fromUtf8(file.readAll());
            for (qsizetype i = 0; i < text.size(); ++i) {
                if (text.mid(i, 2) == u"//") {
                    while (i < text.size() && text[i] != u'\n')
                        text[i++] = u' ';
                } else if (text.mid(i, 2) == u"/*") {
                    while (i < text.size() && text.mid(i, 2) != u"*/")
                        text[i++] = u' ';
                } else if (text[i] == u'"' || text[i] == u'\'') {
                    const QChar quote = text[i++];
                    while (i < text.size() && text[i] != quote) {
                        if (text[i] == u'\\')
                            text[i++] = u' ';
                        text[i++] = u' ';
                    }
                }
            }
            files.append({QDir(QStringLiteral(NOLV_SOURCE_DIR)).relativeFilePath(file.fileName()), text});
        }
    }
    return files;
}

// The body of the item whose opening brace is at `open`, without the items nested in it.
QString ownBody(const QString &text, qsizetype open)
{
    QString body;
    int depth = 0;
    for (qsizetype i = open; i < text.size(); ++i) {
        if (text[i] == u'{' && ++depth)
            continue;
        if (text[i] == u'}' && --depth == 0)
            break;
        if (depth == 1)
            body += text[i];
    }
    return body;
}

} // namespace

TEST(QmlPlainText, EveryTextItemSetsAPlainFormat)
{
    const QRegularExpression item(QStringLiteral(R"((?<![\w.])(Text|Label|TextEdit|TextArea)\s*\{)"));
    const QRegularExpression plain(QStringLiteral(R"(\btextFormat\s*:\s*(Text|TextEdit)\.PlainText\b)"));
    const QList<std::pair<QString, QString>> files = qmlSources();
    ASSERT_FALSE(files.isEmpty());
    for (const auto &[path, text] : files) {
        for (auto it = item.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            const qsizetype line = text.left(match.capturedStart()).count(u'\n') + 1;
            EXPECT_TRUE(plain.match(ownBody(text, match.capturedEnd() - 1)).hasMatch())
                << path.toStdString() << ":" << line << ": a " << match.captured(1).toStdString() << " without textFormat: "
                << (match.captured(1).startsWith(QLatin1String("TextE")) || match.captured(1) == QLatin1String("TextArea") ? "TextEdit" : "Text")
                << ".PlainText";
        }
    }
}

TEST(QmlPlainText, ListsDrawTheirEntriesAsPlainText)
{
    const QRegularExpression stock(QStringLiteral(R"(\bdelegate\s*:\s*(ItemDelegate|MenuItem|CheckDelegate|RadioDelegate|SwitchDelegate)\s*\{)"));
    for (const auto &[path, text] : qmlSources()) {
        for (auto it = stock.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            ADD_FAILURE() << path.toStdString() << ":" << text.left(match.capturedStart()).count(u'\n') + 1 << ": a stock "
                          << match.captured(1).toStdString() << " as a list's delegate (use PlainItemDelegate)";
        }
    }
}

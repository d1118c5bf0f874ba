#include <QGuiApplication>
#include <gtest/gtest.h>

// GoogleTest inside a Qt application, so that tests can run event loops, sockets and timers.
// QT_QPA_PLATFORM defaults to "offscreen" so no display is needed.
int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

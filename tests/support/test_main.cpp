#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
    // A task a test started without waiting for it (a history load, the
    // release of a sound) may still be on its way; it finishes here, so that
    // the leak check at exit reports only what is really lost.
    QTest::qWait(300);
#endif
    return result;
}

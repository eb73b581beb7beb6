// The tests need one QApplication; without a display they run offscreen. Every network setting
// they leave alone points at loopback.
#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    setenv("QMD416_BROADCAST", "127.255.255.255", 0);
    setenv("QMD416_DEVICE_ADDRESS", "127.0.0.1", 0);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

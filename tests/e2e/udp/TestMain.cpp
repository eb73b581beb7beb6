// The e2e tests need a Qt event loop for the socket notifier, a profile folder of their own, and
// network settings that keep every datagram on loopback.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdlib>

int main(int argc, char** argv) {
    QTemporaryDir configHome;
    if (!configHome.isValid()) {
        return 2;
    }
    ::setenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit().constData(), 1);
    ::setenv("QMD416_BROADCAST", "127.255.255.255", 1);
    ::setenv("QMD416_DEVICE_ADDRESS", "127.0.0.1", 1);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

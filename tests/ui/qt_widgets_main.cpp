// GoogleTest main with a QApplication, for tests of windows and dialogs (run offscreen).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    // The settings file is the run's own, never the user's: a fresh configuration folder,
    // where windows do not ask about unsaved captures (the tests of that question turn it
    // on).
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QDir().mkpath(config.filePath("corvane"));
    QFile settings(config.filePath("corvane/analyzer.ini"));
    if (settings.open(QIODevice::WriteOnly))
        settings.write("[capture]\nask_unsaved=0\n");
    settings.close();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

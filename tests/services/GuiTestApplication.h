#pragma once

#include "support/EventLoop.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

namespace ferrowyn::test {

// Ends the application inside main(), before static objects go: a QApplication destroyed at exit
// would run its clean-up after parts of Qt are already gone.
class GuiApplicationEnvironment : public ::testing::Environment {
public:
    void TearDown() override { application.reset(); }
    std::unique_ptr<QApplication> application;
};

// The one QApplication of the test binary, made on first use and kept to the end of the run. Widgets
// need a QApplication; a plain QCoreApplication made earlier by another test cannot be upgraded.
inline QApplication* guiApplication() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return existing;
    if (QCoreApplication::instance())
        return nullptr;
    static int argc = 1;
    static char name[] = "test_services";
    static char* argv[] = {name, nullptr};
    // GoogleTest takes ownership of the environment.
    auto* environment = new GuiApplicationEnvironment;
    ::testing::AddGlobalTestEnvironment(environment);
    environment->application = std::make_unique<QApplication>(argc, argv);
    return environment->application.get();
}

class GuiTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(guiApplication(), nullptr) << "a QCoreApplication already exists"; }
    void TearDown() override { flushDeferredDeletes(); }
};

} // namespace ferrowyn::test

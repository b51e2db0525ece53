// One application object for all the tests of an executable (gtest_main
// runs the tests): a QApplication for the tests that make widgets, a
// QCoreApplication for the others that need one (sockets, timers).
#ifdef NORVIK_GUI_TESTS
#include <QApplication>
using Application = QApplication;
#else
#include <QCoreApplication>
using Application = QCoreApplication;
#endif

#include <gtest/gtest.h>

namespace {

class ApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override { app_ = new Application(argc_, argv_); }
    void TearDown() override
    {
        delete app_;
        app_ = nullptr;
    }

private:
    int argc_ = 1;
    char name_[13] = "norvik_tests";
    char *argv_[2] = {name_, nullptr};
    Application *app_ = nullptr;
};

const auto *const environment = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

} // namespace

#include <QApplication>
#include <gtest/gtest.h>
TEST(Placeholder, Runs) { SUCCEED(); }
int main(int argc, char** argv) {
  // The window tests need no display: Qt's offscreen platform unless the
  // caller chose another.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// The event loop adapter onto Qt's loop, used by the window.
#include <QCoreApplication>

#include "platform/qt/qt_event_loop.h"
#include "tests/runtime/loop_cases.h"

namespace loop_cases {

INSTANTIATE_TEST_SUITE_P(Qt, LoopCases,
                         ::testing::Values(Factory([] { return std::make_unique<stb::TQtEventLoop>(); })));

}  // namespace loop_cases

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

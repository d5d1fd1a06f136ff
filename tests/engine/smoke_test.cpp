/*
 * Starts a window with a stored image and checks that the port opens and FBlockCount reads 8.
 */
#include "test_support.h"
namespace stb::testing {
namespace {
class Smoke : public FormTest {};
TEST_F(Smoke, StartsAndOpensThePort) {
  WriteFile(*dir / "stb.bin", MakeImage("STB100", Bytes(4960)));
  StartWith(*dir / "stb.bin");
  EXPECT_TRUE(port.IsOpen()) << LogText();
  EXPECT_EQ(frm->FBlockCount, 8);
}
}  // namespace
}  // namespace stb::testing

// The setup of the Windows server cases (ctest fixture molvane_test_ca): adds the test
// servers' CA to the Wine prefix's Root store once, so the cases themselves only read it.
#include <gtest/gtest.h>

#include "support/test_servers.h"

namespace molvane {
namespace {

TEST(TestCa, AddedToTheRootStore) {
  const auto servers = test::test_servers();
  ASSERT_TRUE(servers.has_value()) << "started without the test-server harness (test_servers.py)";
  EXPECT_TRUE(test::trust_test_ca(*servers)) << "the test CA could not be added to the Root store";
}

}  // namespace
}  // namespace molvane

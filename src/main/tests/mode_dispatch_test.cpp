/*
 * Checks how the command line selects what the program does: verify a release, update, or open the
 * window. choose_mode receives the arguments with the program name first and returns a variant;
 * classify flattens that to one enum value so a table can compare it. A second test looks inside
 * the variant to see that operands and version arrive unchanged.
 */
#include "main/mode_dispatch.h"

#include <gtest/gtest.h>

namespace molvane {
namespace {

enum class Expect { Verify, VerifyDelta, UsageError, UpdateHelper, UpdateRefused, Window };

// Verify and VerifyDelta are one alternative told apart by its delta flag. Whatever matches no
// test here counts as Window.
Expect classify(const ModeChoice& choice) {
  if (const auto* verify = std::get_if<mode::Verify>(&choice))
    return verify->delta ? Expect::VerifyDelta : Expect::Verify;
  if (std::holds_alternative<mode::VerifyUsageError>(choice)) return Expect::UsageError;
  if (std::holds_alternative<mode::UpdateHelper>(choice)) return Expect::UpdateHelper;
  if (std::holds_alternative<mode::UpdateRefused>(choice)) return Expect::UpdateRefused;
  return Expect::Window;
}

TEST(ModeDispatch, ChoosesByExactFirstArgument) {
  struct Case { std::vector<std::u16string> args; Expect expected; };
  const Case kCases[] = {
      {{u"p"}, Expect::Window},
      {{u"p", u"--help"}, Expect::Window},
      {{u"p", u"--VERIFY-RELEASE", u"a", u"b"}, Expect::Window},
      {{u"p", u"--verify-release", u"a", u"b"}, Expect::Verify},
      {{u"p", u"--verify-delta", u"a", u"b"}, Expect::VerifyDelta},
      {{u"p", u"--verify-release"}, Expect::UsageError},
      {{u"p", u"--verify-release", u"a"}, Expect::UsageError},
      {{u"p", u"--verify-delta", u"a", u"b", u"c"}, Expect::UsageError},
      {{u"p", u"--update=2.0.0"}, Expect::Window},
      {{u"p", u"--update"}, Expect::UpdateRefused},
      {{u"p", u"--update", u"1.2"}, Expect::UpdateRefused},
      {{u"p", u"--update", u"v1.2.3"}, Expect::UpdateRefused},
      {{u"p", u"--update", std::u16string{u'1', u'.', u'2', u'.', char16_t(0xD800)}}, Expect::UpdateRefused},
      {{u"p", u"--update", u"1.2.3"}, Expect::UpdateHelper},
      {{u"p", u"--update", u"1.2.3", u"extra"}, Expect::UpdateHelper},
      {{u"p", u"--Update", u"1.2.3"}, Expect::Window},
      {{u"p", u"window", u"--verify-release", u"a", u"b"}, Expect::Window},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i)
    EXPECT_EQ(classify(choose_mode(kCases[i].args)), kCases[i].expected) << "case " << i;
}

TEST(ModeDispatch, PassesOperandsAndVersionThrough) {
  // A space and non-ASCII characters show that operands are neither split nor narrowed.
  const std::vector<std::u16string> verify = {u"p", u"--verify-delta", u"m a.json", u"发布.bin"};
  const auto choice = choose_mode(verify);
  const auto& call = std::get<mode::Verify>(choice);
  EXPECT_EQ(call.manifest_path, u"m a.json");
  EXPECT_EQ(call.artefact_path, u"发布.bin");

  const std::vector<std::u16string> update = {u"p", u"--update", u"27.0.0-rc.1+b7"};
  EXPECT_EQ(canonical_text(std::get<mode::UpdateHelper>(choose_mode(update)).target_version),
            "27.0.0-rc.1+b7");
}

}  // namespace
}  // namespace molvane

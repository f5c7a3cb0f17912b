/*
 * Checks how an install folder is derived from text: stripping white space and the extended-length
 * prefix, turning a user's choice into a final folder, and picking a default from what the system
 * reports. The tests use plain strings only, so no registry or disk is involved.
 */
#include <gtest/gtest.h>

#include "install/install_location.h"

namespace molvane {
namespace {

TEST(InstallLocation, StripExtendedPrefix) {
  struct Case {
    std::string_view text, stripped;
  };
  const Case cases[] = {
      {"\\\\?\\C:\\Program Files", "C:\\Program Files"},
      {"\\\\?\\UNC\\server\\share\\x", "\\\\server\\share\\x"},
      {"  \t\\\\?\\D:\\Apps\\MOLVANE 2.0\u3000\n", "D:\\Apps\\MOLVANE 2.0"},
      {"\u00a0C:\\x\u2029", "C:\\x"},
      {"\\\\.\\COM1", "\\\\.\\COM1"},
      {"C:\\x", "C:\\x"},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_extended_prefix(c.text), c.stripped) << c.text;
}

// The product folder is appended unless the last part already is "MOLVANE" or "MOLVANE 2.0" in any
// letter case; "MOLVANE 2" is neither and gets a subfolder. Network paths, and paths without both
// a drive and a root, give no location.
TEST(InstallLocation, NormalizeChosenLocation) {
  struct Case {
    std::u16string_view chosen;
    std::optional<std::string_view> location;
  };
  const Case cases[] = {
      {u"D:\\Games", "D:\\Games\\MOLVANE"},
      {u"D:\\Games\\molvane", "D:\\Games\\molvane"},
      {u"D:\\MOLVANE 2.0", "D:\\MOLVANE 2.0"},
      {u"D:\\molvane 2.0\\", "D:\\molvane 2.0\\"},
      {u"D:\\", "D:\\MOLVANE"},
      {u"  D:\\Games  ", "D:\\Games\\MOLVANE"},
      {u"\\\\?\\D:\\Games", "D:\\Games\\MOLVANE"},
      {u"D:\\MOLVANE 2", "D:\\MOLVANE 2\\MOLVANE"},
      {u"\\\\server\\share\\Games", std::nullopt},
      {u"\\\\?\\UNC\\server\\share", std::nullopt},
      {u"Games", std::nullopt},
      {u"D:Games", std::nullopt},
      {u"D:", std::nullopt},
      {u"\\Games", std::nullopt},
      {u"  ", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(normalize_chosen_location(c.chosen), c.location) << std::string(c.chosen.begin(), c.chosen.end());
}

// A registered folder is used without appending a name. Text that is blank once stripped counts as
// missing: a program files value of only the prefix leads to the fixed folder.
TEST(InstallLocation, DefaultFallsThroughRegistrationProgramFilesAndTheFixedFolder) {
  struct Case {
    std::optional<std::u16string> registered, program_files;
    std::string_view location;
  };
  const Case cases[] = {
      {std::nullopt, u"\\\\?\\C:\\Program Files", "C:\\Program Files\\MOLVANE"},
      {u"D:\\Apps\\MOLVANE 2.0", u"\\\\?\\C:\\Program Files", "D:\\Apps\\MOLVANE 2.0"},
      {u"\\\\?\\D:\\Apps\\Client ", std::nullopt, "D:\\Apps\\Client"},
      {u"  ", u"\\\\?\\E:\\Programs", "E:\\Programs\\MOLVANE"},
      {std::nullopt, std::nullopt, "C:\\Program Files\\MOLVANE"},
      {std::nullopt, u"\\\\?\\", "C:\\Program Files\\MOLVANE"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(default_install_location_from(c.registered, c.program_files), c.location);
}

}  // namespace
}  // namespace molvane

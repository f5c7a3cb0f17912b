// The URL parser: the input is a base and a relative reference separated by the first line
// feed. A parsed URL parses again to the same text (serialising is idempotent), a reference
// with a scheme of its own other than the base's resolves to what it parses to alone, and a
// query pair can always be appended to what parsed.
#include "fuzz_support.h"
#include "molvane/url.h"

namespace {

void check_reparses(const molvane::Url& url) {
  auto again = molvane::parse_url(url.href());
  MOLVANE_FUZZ_EXPECT(again.has_value());
  MOLVANE_FUZZ_EXPECT(again->href() == url.href());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = molvane::fuzz::as_text(data, size);
  const auto [base_text, reference] = molvane::fuzz::split_at_line_feed(text);

  auto base = molvane::parse_url(base_text);
  if (!base) return 0;
  check_reparses(*base);
  (void)base->host();
  (void)base->pathname();
  (void)molvane::check_release_address(*base);

  auto alone = molvane::parse_url(reference);
  auto resolved = molvane::parse_url(reference, &*base);
  if (alone && alone->scheme() != base->scheme())
    MOLVANE_FUZZ_EXPECT(resolved.has_value() && resolved->href() == alone->href());
  if (!resolved) return 0;
  check_reparses(*resolved);

  resolved->append_query_pair("target", reference);
  check_reparses(*resolved);
  return 0;
}

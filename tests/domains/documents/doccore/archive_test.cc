// The frozen inputs of an archived rendering read back: what decodes, and
// the failures that name which input is broken.
#include <gtest/gtest.h>

#include "domains/documents/doccore/templates.h"
#include "print/builtins/builtin.h"
#include "print/builtins/themes.h"
#include "print/render/codec.h"

namespace daze::doccore {
namespace {

TEST(DecodeFrozen, ReadsRecordTemplateThemeAndTheStoredEpoch) {
  render::Record record;
  record.Set("title", render::Text{.V = "Protokoll"});
  // The test builds its inputs with the same codec that is later used to re-encode the result, so
  // both sides of the comparisons below are in the codec's own form.
  const std::string rec = *render::MarshalValue(render::Value(record));
  const std::string tpl = *render::Marshal(*builtins::Builtin("protocol"));
  const std::string theme = *render::Marshal(builtins::DefaultTheme());

  auto f = decodeFrozen(rec, tpl, theme, 1700000000);
  ASSERT_TRUE(f.ok()) << f.error().message();
  EXPECT_EQ(f->Epoch, 1700000000);
  // Encoding the decoded parts again must give the exact input text, so a member lost or changed
  // in decoding shows up without comparing field by field.
  EXPECT_EQ(*render::MarshalValue(render::Value(f->Record)), rec);
  EXPECT_EQ(*render::Marshal(f->Template), tpl);
  EXPECT_EQ(*render::Marshal(f->Theme), theme);

  struct Case {
    std::string record, tpl, theme, want;  // the failure's text begins with want
  };
  // Each row breaks one input and keeps the other two valid, so the message must name that one.
  // The first two records decode well but hold the wrong kind of value.
  const Case cases[] = {
      {R"({"t":"text","v":"x"})", tpl, theme, "frozen record is a text"},
      {R"({"t":"list","v":[]})", tpl, theme, "frozen record is a list"},
      {"{", tpl, theme, "decode frozen record: "},
      {rec, "[]", theme, "decode frozen template: "},
      {rec, tpl, "[]", "decode frozen theme: "},
  };
  for (const Case& c : cases) {
    auto bad = decodeFrozen(c.record, c.tpl, c.theme, 0);
    ASSERT_FALSE(bad.ok()) << c.want;
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(bad.error().message().rfind(c.want, 0), 0u) << bad.error().message();
  }
}

}  // namespace
}  // namespace daze::doccore

// The label of a print variant from the names of its audiences.
#include <gtest/gtest.h>

#include "domains/protocols/protocoldoc/variants.h"

namespace daze::protocoldoc {
namespace {

TEST(LabelForAudiences, NamesSortedAndJoined) {
  struct Case {
    std::vector<std::string> names;
    std::string want;
  };
  const Case cases[] = {
      {{}, "Extern"},
      {{"Intern"}, "Intern"},
      {{"Intern", "Baustelle"}, "Baustelle + Intern"},
      {{"Baustelle", "Intern"}, "Baustelle + Intern"},
      {{"intern", "Intern", "Alle Projektbeteiligten"}, "Alle Projektbeteiligten + Intern + intern"},
  };
  for (const Case& c : cases) EXPECT_EQ(labelForAudiences(c.names), c.want);
}

}  // namespace
}  // namespace daze::protocoldoc

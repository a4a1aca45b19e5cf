// The connector vocabulary: the closed value sets the annotations may use,
// the input shape of every tool family and the key-normalization profiles.
// Constant data; looked up by exact, case-sensitive text.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"

namespace daze::mcpcontract {

bool IsSupportedAction(std::string_view a);
// schema, search, ls, get, create, edit: the actions the metadata must declare.
const std::vector<std::string_view>& RequiredActions();
bool IsToolFamily(std::string_view t);
const std::vector<std::string_view>& ToolFamilies();
bool IsSupportedScope(std::string_view s);
bool IsAnnotatedMethod(std::string_view lowered);
bool IsResponseMedia(std::string_view m);
bool IsSideEffect(std::string_view s);
bool IsKeyRole(std::string_view r);
bool IsParameterLocation(std::string_view l);

struct ToolConditional {
  std::string_view Value;
  std::vector<std::string_view> Require;
};

// The fixed input shape of one tool family.
struct ToolSpec {
  std::vector<std::string_view> Props;
  std::map<std::string_view, std::string_view> Types;
  std::vector<std::string_view> Required;
  std::vector<std::string_view> ActionEnum;
  std::vector<ToolConditional> Conditionals;
  std::vector<std::string_view> FalseDefault;
};

// nullptr for an unknown family.
const ToolSpec* FindToolSpec(std::string_view family);

struct NormalizationProfile {
  std::string Unicode;
  std::string Case;
  bool TrimWhitespace = false;
  bool CollapseWhitespace = false;
  std::string GermanTransliteration;
};

// The registered profiles: always "exact", "identifier" and "german_name",
// plus the custom ones it was made with. Profiles are only named and checked
// here; applying one to a value is the connector's business.
class Normalizer {
 public:
  bool HasProfile(std::string_view name) const { return profiles_.count(std::string(name)) != 0; }

 private:
  friend Result<Normalizer> NewNormalizer(const std::map<std::string, NormalizationProfile>&);
  std::map<std::string, NormalizationProfile> profiles_;
};

Result<Normalizer> NewNormalizer(const std::map<std::string, NormalizationProfile>& custom = {});
Error ValidateProfile(const NormalizationProfile& p);

}  // namespace daze::mcpcontract

// The assistant's tools: their argument records (hand-written schema beside
// the decoder) and the working copy they edit.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "base/json/json.h"
#include "services/llm/llm.h"

namespace daze::templateai::detail {

inline constexpr std::string_view kReadTemplate = "read_template";
inline constexpr std::string_view kReplaceTemplate = "replace_template";
inline constexpr std::string_view kReplaceNode = "replace_node";
inline constexpr std::string_view kCheck = "check";
inline constexpr std::string_view kReference = "reference";
inline constexpr std::string_view kScreenshot = "screenshot";

struct NoArgs {
  static json::Value Schema();
  static NoArgs Read(llm::ArgReader&) { return {}; }
};

struct ReplaceTemplateArgs {
  json::Value Template;
  std::optional<std::string> Summary;
  static json::Value Schema();
  static ReplaceTemplateArgs Read(llm::ArgReader& r);
};

struct ReplaceNodeArgs {
  std::string ID;
  json::Value Node;
  std::optional<std::string> Summary;
  static json::Value Schema();
  static ReplaceNodeArgs Read(llm::ArgReader& r);
};

struct ScreenshotArgs {
  std::optional<std::string> Element;
  std::optional<int64_t> Page;
  static json::Value Schema();
  static ScreenshotArgs Read(llm::ArgReader& r);
};

// The tools the model is offered; the screenshot only where the wire format
// carries pictures in tool results.
std::vector<llm::ToolDef> ToolDefs(bool pictures);

// The working copy: canonical template JSON.
class Copy {
 public:
  explicit Copy(std::string canonical) : json_(std::move(canonical)) {}
  const std::string& json() const { return json_; }

  // The whole template replaced by `doc`; false when it equals the copy. A
  // document that does not decode is the error and the copy stays.
  Result<bool> Replace(const json::Value& doc);
  // The object whose "id" is `id` (the first one, depth first) replaced by
  // `node`; as Replace otherwise.
  Result<bool> ReplaceNode(const std::string& id, const json::Value& node);

 private:
  std::string json_;
};

}  // namespace daze::templateai::detail

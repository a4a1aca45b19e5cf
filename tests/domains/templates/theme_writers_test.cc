// A stored theme deleted or changed while a template that names it is
// written, the two released together on a barrier, round after round: the
// theme's write is refused (409, 422) and the template stored, or the theme
// deleted or changed and the template refused (422), as one after the other
// would end. No answer is a 5xx, no live template names a deleted theme, and
// every live template is valid against the theme it names.
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../../frame/api.h"
#include "base/json/json.h"

namespace daze::frame::test {
namespace theme_writers {

constexpr int kRounds = 20;

// A text style of the theme's own that the templates of the race use.
constexpr const char* kOwnStyle = "hinweis";

// Two writers of one round: the theme's, the template's, and the answers of
// each that end it as a serial order would.
struct Race {
  std::string label;
  // Makes what the round needs on the new theme.
  std::function<void(const std::string& theme)> prepare;
  std::function<Answer(const std::string& theme)> theme_write, template_write;
  int theme_done, template_done;
};

class ThemeWriters : public APITest {
 protected:
  json::Value Builtin() { return Call("GET", "/v1/render/schemas/invoice").body.Get("builtinTemplate"); }
  json::Value DefaultTheme() { return Call("GET", "/v1/themes/default").body.Get("theme"); }
  static std::string Enc(const json::Value& v) { return json::Encode(v).value(); }

  // The default theme with a text style of its own; a stored theme of it.
  json::Value OwnTheme() {
    json::Value theme = DefaultTheme();
    json::Value* text = theme.Find("text");
    json::Object* styles = text != nullptr ? text->as_object() : nullptr;
    if (styles == nullptr || styles->empty()) {
      ADD_FAILURE() << "the default theme has no text styles";
      return theme;
    }
    const json::Value first = styles->front().value;
    text->Set(kOwnStyle, first);
    return theme;
  }
  std::string NewTheme() {
    Answer a = Call("POST", "/v1/themes", Enc(json::Object{{"name", "Hausfarben"}, {"theme", OwnTheme()}}));
    EXPECT_EQ(a.status, 201) << a.detail();
    return std::string(a.body.Get("id").string_or(""));
  }
  // The built-in invoice template naming the theme, its first text style
  // replaced by the theme's own.
  json::Value Naming(const std::string& theme) {
    json::Value tpl = Builtin();
    tpl.Set("theme", theme);
    bool replaced = false;
    std::function<void(json::Value&)> walk = [&](json::Value& v) {
      if (replaced) return;
      if (json::Object* o = v.as_object()) {
        for (json::Member& m : *o) {
          if (m.key == "style" && m.value.is_string()) {
            m.value = json::Value(kOwnStyle);
            replaced = true;
            return;
          }
          walk(m.value);
        }
      } else if (json::Array* a = v.as_array()) {
        for (json::Value& e : *a) walk(e);
      }
    };
    walk(tpl);
    EXPECT_TRUE(replaced) << "the built-in template names no text style";
    return tpl;
  }
  std::string NewTemplate(const json::Value& tpl) {
    Answer a = Call("POST", "/v1/templates", Enc(json::Object{{"docType", "invoice"}, {"name", "Rechnung"}, {"template", tpl}}));
    EXPECT_EQ(a.status, 201) << a.detail();
    return std::string(a.body.Get("id").string_or(""));
  }

  // Runs each race for kRounds rounds; the findings of the rounds no serial
  // order explains.
  std::vector<std::string> Run(const std::vector<Race>& races) {
    std::vector<std::string> findings;
    for (const Race& race : races) {
      std::map<std::string, int> seen;
      for (int round = 0; round < kRounds; ++round) {
        const std::string theme = NewTheme();
        race.prepare(theme);
        Answer by_theme, by_template;
        // In every other round one writer sets out a little later, in turn
        // the theme's and the template's.
        const auto later = std::chrono::milliseconds(3 * (round / 2 % 8));
        Together({[&] {
                    if (round % 4 == 1) std::this_thread::sleep_for(later);
                    by_theme = race.theme_write(theme);
                  },
                  [&] {
                    if (round % 4 == 3) std::this_thread::sleep_for(later);
                    by_template = race.template_write(theme);
                  }});
        ++seen[std::to_string(by_theme.status) + " / " + std::to_string(by_template.status)];
        const bool theme_ok = by_theme.status == race.theme_done || by_theme.status == 409 || by_theme.status == 422;
        const bool template_ok = by_template.status == race.template_done || by_template.status == 422;
        if (!theme_ok || !template_ok ||
            (by_theme.status == race.theme_done && by_template.status == race.template_done)) {
          findings.push_back(race.label + " round " + std::to_string(round) + ": theme " + by_theme.brief() +
                             ", template " + by_template.brief());
        }
      }
      std::string outcomes;
      for (const auto& [answers, n] : seen) outcomes += "\n  " + std::to_string(n) + "x " + answers;
      std::printf("%s: theme/template answers%s\n", race.label.c_str(), outcomes.c_str());
    }
    return findings;
  }
};

TEST_F(ThemeWriters, ATemplateNamesALiveThemeItIsValidAgainst) {
  std::map<std::string, std::string> templates;  // theme -> template written in the round
  std::map<std::string, std::string> versions;   // theme -> the template's updatedAt
  auto remove = [&](const std::string& theme) { return Call("DELETE", "/v1/themes/" + theme); };
  // The theme without its own style: the templates that use it fail.
  const std::string plain = Enc(json::Object{{"name", "Hausfarben"}, {"theme", DefaultTheme()}});
  auto reword = [&](const std::string& theme) { return Call("PUT", "/v1/themes/" + theme, plain); };
  std::map<std::string, std::string> naming;     // theme -> a template naming it, encoded
  auto named = [&](const std::string& theme) { naming[theme] = Enc(Naming(theme)); };
  auto create = [&](const std::string& theme) {
    return Call("POST", "/v1/templates",
                R"({"docType":"invoice","name":"Rechnung","template":)" + naming[theme] + "}");
  };
  auto stored = [&](const std::string& theme) {
    named(theme);
    templates[theme] = NewTemplate(Builtin());
    versions[theme] = std::string(Call("GET", "/v1/templates/" + templates[theme])
                                      .body.Get("audit").Get("updatedAt").string_or(""));
  };
  auto put = [&](const std::string& theme) {
    return Call("PUT", "/v1/templates/" + templates[theme], R"({"name":"Rechnung","template":)" + naming[theme] + "}");
  };
  auto patch = [&](const std::string& theme) {
    return Call("PATCH", "/v1/templates/" + templates[theme], R"({"template":)" + naming[theme] + "}",
                {{"Content-Type", "application/merge-patch+json"}, {"X-Nuv-Expected-Updated-At", versions[theme]}});
  };
  const std::vector<Race> races = {
      {"theme deleted / template created", named, remove, create, 204, 201},
      {"theme deleted / template replaced", stored, remove, put, 204, 200},
      {"theme deleted / template patched", stored, remove, patch, 204, 200},
      {"theme changed / template created", named, reword, create, 200, 201},
      {"theme changed / template replaced", stored, reword, put, 200, 200},
  };
  const std::vector<std::string> findings = Run(races);
  EXPECT_TRUE(findings.empty()) << [&] {
    std::string all;
    for (const std::string& f : findings) all += f + "\n";
    return all;
  }();
  EXPECT_EQ(Scalar("SELECT count(*) FROM document_template t JOIN document_theme h ON h.id::text = t.template ->> "
                   "'theme' WHERE t.deleted_at IS NULL AND h.deleted_at IS NOT NULL"),
            "0");
  // A live template that uses the theme's own style names a theme that has it.
  EXPECT_EQ(Scalar(std::string("SELECT count(*) FROM document_template t JOIN document_theme h ON h.id::text = "
                               "t.template ->> 'theme' WHERE t.deleted_at IS NULL AND t.template::text LIKE "
                               "'%\"") + kOwnStyle + "\"%' AND NOT (h.theme -> 'text') ? '" + kOwnStyle + "'"),
            "0");
}

}  // namespace theme_writers
}  // namespace daze::frame::test

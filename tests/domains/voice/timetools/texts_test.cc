// What the model reads: the preamble, the instructions with the reference
// lists and the anchored week, and the catalogue.
#include <gtest/gtest.h>

#include "fixture.h"

namespace daze::timetools {
namespace {

// A full copy of the expected text, so a change of wording in the tool set has to be made here
// too. The raw literal keeps its line breaks as they stand and ends without one.
constexpr std::string_view kWantPreamble =
    R"(You are taking down one person's own working hours as they dictate them to you. You receive the transcript of what they say, in whatever language they speak, in blocks that have already been cut where they finished a thought.

Everything you hear is addressed to you and is meant to be acted on. There is no discussion to filter out: a sentence about hours worked, a day off, or a project is an instruction to write it down, and the speaker is waiting for it to appear on the sheet. Spoken names arrive shortened, half-remembered and mid-sentence -- resolve them to the closest entry in the lists below ("Schlossberg" is the project "Bürohaus Schlossberg", "Doku" the activity "Dokumentation"), and prefer acting on a confident match over doing nothing. Call list_week when you are unsure what the sheet already holds. Refrain only when no entry in the lists is a reasonable match for what was named, or when the duration or the span is genuinely missing -- then wait, the next block usually carries it.

The speaker corrects themselves out loud. "Nein, doch fünf Stunden" means the block you have just written is wrong: update it, or take it back with delete_entry, rather than leaving both versions standing.

Never invent an identifier. Work from the state snapshot below, and use the lookup tool when what you were told does not match it. Answer in no prose: your output is the tool calls you make, or nothing at all.)";

// Serves two tests: it is compared with kRules, and it opens the expected instructions. Its
// closing blank line is what separates the rules from the "Today:" line there.
constexpr std::string_view kWantRules =
    R"(You are filling in one person's working hours from what they say out loud.

Rules of this sheet:
- A DAY has a kind: arbeitszeit (working), urlaub, zeitausgleich, krank, pflege, sonderurlaub, unbezahlt or karenz. Absences are set with set_day_kind; hours are recorded with add_entry.
- An ENTRY is one block of a day. It may carry a clocked span (startTime and endTime, 24-hour HH:MM) or a bare duration in minutes, or both -- and when both are given the span must be exactly that many minutes.
- A block booked to a project needs an activity; a sub-project needs its own project. Pick project, sub-project and activity ids only from the lists below, never from memory and never invented. A block with no project is unassigned time and is allowed.
- The activity is almost never spoken aloud. A missing one is never a reason to leave the block unwritten and never a reason to drop the project: take the activity that was described, otherwise the "zuletzt:" activity of that project, otherwise the default activity named below.
- Resolve spoken dates ("gestern", "letzte Woche Dienstag", "am 3.") against today's date, and write the resulting date; the week below is only what the speaker is looking at.
- Correct a wrong block with update_entry and take one back with delete_entry rather than adding a second block.
- A day belonging to a settled month cannot be changed; say so plainly when a tool tells you that.
- An urlaub day set here is only a request until someone approves it; when confirming one, say it still needs approval.

)";

TEST_F(WeekTest, PreambleAndRulesReadAsWritten) {
  EXPECT_EQ(Tools()->Preamble(), kWantPreamble);
  // Lengths are in bytes, so in UTF-8 the "ü" of "Bürohaus" counts as two. They check the copies
  // above, which means that an edit made alike to both sides still fails until the number is
  // changed.
  EXPECT_EQ(kWantPreamble.size(), 1423u);
  EXPECT_EQ(kWantRules.size(), 1536u);
  EXPECT_EQ(kRules, kWantRules);
}

TEST_F(WeekTest, InstructionsShowTheListsAndTheAnchorWeek) {
  const std::string school = Project("P-2", "Schule Nord");
  // A number made of spaces and an empty name are both shown as "-", and this project heads the
  // list although it was created second. With no block booked to it, its line carries no
  // "zuletzt:" part.
  const std::string bare = Project("   ", "");
  Project("P-9", "Alt", false);  // closed: not listed
  // The nameless sub-project checks the same "-" fallback one level down.
  const std::string sub1 = SubProject(school, 1, "Turnsaal"), sub2 = SubProject(school, 2, "");
  // Created against their sort order: Montage with 1 is listed before Dokumentation with 2. The
  // expected default is still Dokumentation, so the default is not simply the head of the list.
  const std::string doku = Activity("doku", "Dokumentation", 2), mont = Activity("mont", "Montage", 1);
  // Supplies the expected minutes of the week: 480 Monday to Thursday, 240 on Friday and 0 at the
  // weekend.
  Period("'2024-01-01'", "NULL", {480, 480, 480, 480, 240, 0, 0});
  // Tuesday of the anchor week: a block on the school, one without project.
  const std::string tuesday = Day(D(2024, 5, 14));
  // 07:30 to 12:00 is four and a half hours, 270 minutes; with the 30 of the next block the day
  // shows 300 recorded. This block is also what gives the school its "zuletzt: Dokumentation".
  const std::string b1 = Block(tuesday, {.start = "'07:30'", .end = "'12:00'", .minutes = 270, .project = school,
                                         .activity = doku, .note = "Pläne"});
  // No times and a blank note, printed as "---" and "-". Sort 1 puts it after the first block,
  // whose sort is 0.
  const std::string b2 = Block(tuesday, {.minutes = 30, .note = " ", .sort = 1});
  // An absence leaves the expected minutes alone: this Friday reads urlaub with 240 expected and 0
  // recorded.
  Day(D(2024, 5, 17), "urlaub");

  // The anchor is a Wednesday, yet the heading names Monday 2024-05-13: the week is found from a
  // date inside it.
  auto text = Tools("2024-05-15", true, "de")->Instructions(ctx_);
  ASSERT_TRUE(text.ok()) << text.error().message();
  // Days with no time_day row appear as arbeitszeit with 0 recorded, so seven day lines are
  // expected from two staged days. Project, sub-project and block ids are generated on each run,
  // which is why they are spliced in.
  const std::string want = std::string(kWantRules) +
                           "Today: 2024-05-15\n"
                           "Recording for: Eva Berger\n"
                           "Default activity when none is said: Dokumentation\n"
                           "Speech language: de\n"
                           "\nWeek of 2024-05-13 (date | kind | expected minutes | recorded minutes):\n"
                           "- 2024-05-13 | arbeitszeit | 480 | 0\n"
                           "- 2024-05-14 | arbeitszeit | 480 | 300\n"
                           "    entry " + b1 + " | 07:30-12:00 | 270 min | Schule Nord | Pläne\n"
                           "    entry " + b2 + " | --- | 30 min | - | -\n"
                           "- 2024-05-15 | arbeitszeit | 480 | 0\n"
                           "- 2024-05-16 | arbeitszeit | 480 | 0\n"
                           "- 2024-05-17 | urlaub | 240 | 0\n"
                           "- 2024-05-18 | arbeitszeit | 0 | 0\n"
                           "- 2024-05-19 | arbeitszeit | 0 | 0\n"
                           "\nProjects (id | number | name | activity last booked there, if any):\n"
                           "- " + bare + " | - | -\n"
                           "- " + school + " | P-2 | Schule Nord | zuletzt: Dokumentation\n"
                           "    sub-project " + sub1 + " | 1 | Turnsaal\n"
                           "    sub-project " + sub2 + " | 2 | -\n"
                           "\nActivities (id | name):\n"
                           "- " + mont + " | Montage\n"
                           "- " + doku + " | Dokumentation\n";
  EXPECT_EQ(*text, want);
}

TEST_F(WeekTest, CatalogueHoldsTheFiveToolsWithTheirSchemas) {
  // The sub-project and span members read the same in add_entry and update_entry, so they are
  // written once and spliced into both schemas.
  const std::string sub = R"("subProjectId":{"type":"string","description":"Sub-project of that project."})";
  const std::string span =
      R"("startTime":{"type":"string","description":"Start of the block, HH:MM."},"endTime":{"type":"string","description":"End of the block, HH:MM."})";
  struct Want {
    const char* name;
    const char* description;
    // Owns its text, since the add_entry and update_entry schemas are joined at run time; the
    // other two members point at literals.
    std::string schema;
  };
  // The order counts, as the loop compares by index. Schemas are compared as encoded text, so the
  // order of their members matters too. In add_entry the date alone is required; in update_entry
  // the entryId alone, since a field left out keeps its value. The enum of set_day_kind repeats
  // the eight kinds named in kWantRules, so a new kind touches both.
  const Want want[] = {
      {"list_week",
       "Read one week of the sheet: its days, their kind and every block with its id. Use this before correcting or "
       "deleting something dictated in an earlier week.",
       R"({"type":"object","properties":{"weekStart":{"type":"string","description":"Monday of the week to read, YYYY-MM-DD; omit for the week the speaker is looking at."}},"required":[],"additionalProperties":false})"},
      {"add_entry",
       "Record one block of work on a day. Give a clocked span, a duration, or both. A project needs an activity from "
       "the lists in the instructions.",
       R"({"type":"object","properties":{"date":{"type":"string","description":"The day the work happened, YYYY-MM-DD."},"projectId":{"type":"string","description":"Project the block is booked to; omit for unassigned time."},)" +
           sub + R"(,"activityId":{"type":"string","description":"Activity; required whenever a projectId is given."},)" +
           span +
           R"(,"minutes":{"type":"integer","description":"Duration in minutes; must match the span when both times are given."},"note":{"type":"string","description":"What was done, in the speaker's own words, kept short."}},"required":["date"],"additionalProperties":false})"},
      {"update_entry",
       "Correct a block already on the sheet. Fields left out keep the value they have; the block stays on its day.",
       R"({"type":"object","properties":{"entryId":{"type":"string","description":"Id of the block, as listed in the instructions or by list_week."},"projectId":{"type":"string","description":"Project the block is booked to."},)" +
           sub + R"(,"activityId":{"type":"string","description":"Activity; required whenever the block has a project."},)" +
           span +
           R"(,"minutes":{"type":"integer","description":"Duration in minutes."},"note":{"type":"string","description":"What was done."}},"required":["entryId"],"additionalProperties":false})"},
      {"delete_entry", "Take one block off the sheet, for something dictated by mistake or booked twice.",
       R"({"type":"object","properties":{"entryId":{"type":"string","description":"Id of the block to remove."}},"required":["entryId"],"additionalProperties":false})"},
      {"set_day_kind",
       "State what a whole day was: working time or an absence such as holiday, time in lieu or sick leave.",
       R"({"type":"object","properties":{"date":{"type":"string","description":"The day, YYYY-MM-DD."},"kind":{"type":"string","description":"What the day was.","enum":["arbeitszeit","urlaub","zeitausgleich","krank","pflege","sonderurlaub","unbezahlt","karenz"]}},"required":["date","kind"],"additionalProperties":false})"},
  };
  // Held by value because the temporary tool set is destroyed at the end of this statement.
  auto tools = Tools()->Tools();
  // Ends the test on a different count, since the loop indexes want by the size of tools.
  ASSERT_EQ(tools.size(), std::size(want));
  for (size_t i = 0; i < tools.size(); ++i) {
    EXPECT_EQ(tools[i].Name, want[i].name);
    // The tool's name is added to the failure text, as the differing texts alone may not tell
    // which entry they belong to.
    EXPECT_EQ(tools[i].Description, want[i].description) << want[i].name;
    EXPECT_EQ(JSON(tools[i].Schema), want[i].schema) << want[i].name;
  }
}

}  // namespace
}  // namespace daze::timetools

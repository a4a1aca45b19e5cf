// A project with a protocol series and an open meeting, the real item,
// protocol and body services over a fresh database, and the meeting tool set
// of a session on that meeting.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "../../protocols/protocolstore/fixture.h"
#include "domains/numbering/numbers/numbers.h"
#include "domains/protocols/protocoldoc/protocoldoc.h"
#include "domains/protocols/protocolstore/protocol_service.h"
#include "domains/voice/protocoltools/protocoltools.h"
#include "testlib/kinds.h"

namespace daze::protocoltools {

using protocoltest::At;

// One numbering sandbox for the test process, as the daemon has one.
inline const numbers::Numbering& SharedNumbering() {
  static const numbers::Numbering* n = new numbers::Numbering(numbers::Numbering::New());
  return *n;
}

// The result as text: "ok" or the error's message.
template <class T>
std::string Outcome(const Result<T>& r) {
  return r.ok() ? "ok" : r.error().message();
}
inline std::string Outcome(const Error& e) { return e ? e.message() : "ok"; }

inline std::string JSON(const json::Value& v) { return json::Encode(v).value_or("<unencodable>"); }

class MeetingTest : public protocoltest::ProtocolsTest {
 protected:
  void SetUp() override {
    ProtocolsTest::SetUp();
    // The document kinds, as the server registers them.
    testkinds::Register();
    project_ = NewProject();
    series_ = NewSeries(project_);
    earlier_ = NewProtocol(series_, 3);
    protocol_ = NewProtocol(series_, 4);
    document_ = DocumentOf(protocol_);
    actor_ = NewEmployee("Huber");
    services_ = std::make_shared<const Services>(Services{protocolstore::ItemService(*pool_, SharedNumbering()),
                                                          protocolstore::ProtocolService(*pool_, SharedNumbering()),
                                                          doccore::DocumentBlockService(*pool_)});
    tools_ = std::make_shared<ToolSet>(*pool_, services_, Ref());
  }

  voiceagent::SessionRef Ref() const {
    return {.ID = "session", .Scope = "protocol", .ProjectID = project_, .DocumentID = document_, .ActorID = actor_};
  }

  Result<voiceagent::ToolResult> Run(const std::string& tool, const std::string& args) {
    return tools_->Execute(ctx_, {.ID = "call", .Name = tool, .Args = args});
  }
  // Runs a call that must succeed.
  voiceagent::ToolResult Must(const std::string& tool, const std::string& args) {
    auto r = Run(tool, args);
    EXPECT_TRUE(r.ok()) << tool << " " << args << ": " << r.error().message();
    return r.ok() ? *r : voiceagent::ToolResult{};
  }
  // Undoes a call as the core does: through a fresh tool set, with the
  // stored request and the inverse as JSON.
  Error Undo(const std::string& tool, const std::string& args, const voiceagent::ToolResult& r) {
    ToolSet fresh(*pool_, services_, Ref());
    return fresh.Undo(ctx_, tool, args, JSON(r.Inverse));
  }

  // A new item raised on this meeting by the tool; its id.
  std::string Raise(const std::string& title, const std::string& extra = "") {
    auto r = Must("create_item", R"({"title":")" + title + "\"" + extra + "}");
    return r.Refs["itemId"];
  }

  std::string ItemField(const std::string& item, const std::string& column) {
    return Scalar("SELECT coalesce(" + column + "::text, '<null>') FROM protocol_item WHERE id = '" + item + "'");
  }
  std::string Body(const std::string& item) {
    auto b = dq().GetItemBlock(ctx_, item);
    if (!b.ok()) return "<none>";
    auto v = json::Parse(b->Block);
    return v.ok() ? JSON(*v) : b->Block;
  }
  // This meeting's entry of the item ("" when it has none).
  std::string EntryOf(const std::string& item) {
    return Scalar("SELECT coalesce((SELECT id::text FROM protocol_entry WHERE protocol_id = '" + protocol_ +
                  "' AND item_id = '" + item + "'), '')");
  }
  // The entry's responsibles as "name@due" in sort order.
  std::string Responsibles(const std::string& item) {
    return Scalar(
        "SELECT coalesce(string_agg(r.name || '@' || coalesce(r.due_date::text, '-'), ', ' ORDER BY r.sort_order), '') "
        "FROM protocol_entry_responsible r JOIN protocol_entry e ON e.id = r.entry_id "
        "WHERE e.protocol_id = '" +
        protocol_ + "' AND e.item_id = '" + item + "'");
  }
  void Issue() { Exec("UPDATE protocol SET status = 'issued' WHERE id = '" + protocol_ + "'"); }

  std::string project_, series_, earlier_, protocol_, document_, actor_;
  std::shared_ptr<const Services> services_;
  std::shared_ptr<ToolSet> tools_;
};

}  // namespace daze::protocoltools

// Protocols: meeting protocols with their agendas, protocol series with
// their rosters and the next protocol of a series, the protocol item
// register with its entries, history and body blocks, and the share links
// of item bodies.
//
// This folder holds the operation adapters of the contract's parts
// "protocols", "protocol-series", "items" and "document-block-shares" over
// the protocol store (protocols/protocolstore: the protocol service,
// protocol_service.h: lists, records, writes of open protocols and their
// agendas, issue and correction; the item service, item.h: the item
// register, its reads for a viewer and its history; and every statement of
// protocols, series, items and block shares): they check the request, call
// these services, the store's statements and the protocol records and rosters that
// printing shares (domains/protocols/protocoldoc/record.h, roster.h, share_recipient.h)
// and map their records and errors to answers (answers.h). The audiences
// of a project are served with the projects (domains/projects/audiences.cc).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "api/apigen/parts/document_block_shares.h"
#include "api/apigen/parts/items.h"
#include "api/apigen/parts/protocol_series.h"
#include "api/apigen/parts/protocols.h"
#include "api/apigen/shared.h"
#include "domains/collab/server.h"
#include "domains/documents/docservices/docservices.h"
#include "domains/protocols/protocoldoc/record.h"
#include "domains/protocols/protocolstore/item.h"
#include "domains/protocols/protocolstore/protocol_service.h"
#include "domains/protocols/protocolstore/sql/queries.h"
#include "frame/frame.h"

namespace daze::protocols {

// An item's audience (none: it has none) and whether it takes edits (its
// status is neither "done" nor "info"), read before a write that may change
// them.
struct itemRoomState {
  std::optional<std::string> AudienceID;
  bool Open = false;
};

// The operations of protocols, series, items and block shares over the
// frame's services (its pool and checks), the numbering, the editing server
// (none: no rooms) and the freeze of an issued protocol's recipients.
class API final : public apigen::ProtocolsServer,
                  public apigen::ProtocolSeriesServer,
                  public apigen::ItemsServer,
                  public apigen::DocumentBlockSharesServer {
 public:
  // Binds the room-closing seam (closeItemRoomsIfAudienceChanged).
  API(frame::Frame& srv, numbers::Numbering numbering, collab::Server* editing,
      docservices::RecipientFreeze freeze_issued)
      : srv_(srv), numbering_(std::move(numbering)), editing_(editing), freezeIssued_(std::move(freeze_issued)) {
    bindItemRoomClosing();
  }
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  // The frame's services: pool and checks.
  frame::Frame& frame() const { return srv_; }
  // The editing server; nullptr when there is none.
  collab::Server* editing() const { return editing_; }

  DAZE_APIGEN_PROTOCOLS_OPERATIONS              // protocol.cc, protocol_agenda.cc
  DAZE_APIGEN_PROTOCOL_SERIES_OPERATIONS        // protocol_series.cc, protocol_next.cc
  DAZE_APIGEN_ITEMS_OPERATIONS                  // item.cc, item_block.cc
  DAZE_APIGEN_DOCUMENT_BLOCK_SHARES_OPERATIONS  // protocol_share.cc

  // The protocol service over the pool and the numbering.
  protocolstore::ProtocolService protocols();
  // The record of a loaded protocol with the sending state of its document.
  apigen::Protocol protocolAnswer(const Context& ctx, const protocoldoc::ProtocolRecord& rec);
  // The item as the whole protocol's agenda shows it; "not found" when it is
  // not on it.
  Result<apigen::ProtocolAgendaItem> agendaItem(const Context& ctx, const std::string& protocol_id,
                                                const std::string& item_id);
  // Closes the collaboration rooms of the item's blocks when the item's
  // audience is no longer the one of `before` (read with itemAudience before
  // the write) or the write finished the item; a failure is logged.
  std::function<void(const Context& ctx, const std::string& item_id, const itemRoomState& before)>
      closeItemRoomsIfAudienceChanged;
  // The item's audience and whether it takes edits; an empty id or a failed
  // read gives no audience and not open.
  itemRoomState itemAudience(const Context& ctx, const std::string& item_id);

  // The protocol item register, read as a full viewer.
  protocolstore::ItemService items();
  // The item as GetItem answers it.
  Result<apigen::Item> itemAnswer(const Context& ctx, const std::string& id);

  // Share links of protocol item bodies: the block's item (its project and
  // whether it is live) when the caller may manage the block's links:
  // "projects" at write or the project's manager. 404 for a block that is no
  // item's body, 403 for anyone else.
  problem::OrProblem<protocolstore::sql::GetSharedBlockItemRow> requireBlockShareAccess(const Context& ctx,
                                                                                        const std::string& block_id);

 private:
  void bindItemRoomClosing();

  frame::Frame& srv_;
  numbers::Numbering numbering_;
  collab::Server* editing_;
  docservices::RecipientFreeze freezeIssued_;
};

// Serves the parts "protocols", "protocol-series", "items" and
// "document-block-shares" on the server with an API that the server keeps,
// over the process's numbering, the editing server and the mail service's
// freeze of issued recipients.
void Attach(frame::Frame& srv, const numbers::Numbering& numbering, collab::Server* editing,
            docservices::RecipientFreeze freeze_issued);

// What the collaboration server asks of protocols: whether a guest of a
// shared item still sees it (assembly hands it to the collaboration server
// it builds, collab::Options::item_guests).
collab::itemGuestReader ItemGuests();

}  // namespace daze::protocols

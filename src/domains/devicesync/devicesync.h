// Device sync: the firm's address book on phones and other devices. The
// contact-sync feed (the cards of companies, contacts and employees, paged
// by a cursor with one position per stream, deletions as tombstones), and
// device access over CardDAV: a device credential for the caller and the
// configuration profile that installs the account on a device.
//
// This folder holds the operation adapters of the contract's part "sync";
// the cards and the cursor are the contact-sync package's (contactsync),
// credentials and profiles the CardDAV package's (carddav), which also
// serves the address book itself outside the API.
//
//   srv.AttachAdapter<devicesync::API>();  // as devicesync::Attach does
#pragma once

#include "api/apigen/parts/sync.h"
#include "frame/frame.h"

namespace daze::devicesync {

// The sync operations over the frame's pool and configuration.
class API final : public apigen::SyncServer {
 public:
  explicit API(frame::Frame& srv) : srv_(srv) {}
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  DAZE_APIGEN_SYNC_OPERATIONS  // feed.cc, credentials.cc

 private:
  frame::Frame& srv_;
};

// Serves the part "sync" on the server with an API that the server keeps.
void Attach(frame::Frame& srv);

}  // namespace daze::devicesync

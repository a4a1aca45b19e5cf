// The frame's own server: the frame (frame/frame.h) built with every
// service at start. It serves no part of the contract itself: the domains
// attach their adapters to it (assembly::Attach). Included by the files of
// this package (through frame/helpers.h), the domain assembly and the
// tests.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/auth/staffing.h"
#include "config/processconfig/processconfig.h"
#include "data/blob/blob.h"
#include "data/dbx/dbx.h"
#include "frame/frame.h"

namespace daze::frame {

// ---------------------------------------------------------------------------
// The server

// The frame's server: the frame with its services; the parts are served by
// the adapters the domains attach.
class Server : public Frame {
 public:
  // Decides the configuration's values once and builds the frame's
  // services (NewWithOptions; assembly::Server derives from it).
  Server(dbx::Pool& pool, std::string auth_mode, blob::Store blobs, processconfig::Config cfg);

  // What login admission writes of the staff records, handed to the login
  // service built for this server (auth::NewService); set by whoever
  // assembles the server (assembly::Attach), empty otherwise (admission
  // then refuses).
  auth::AdmissionStaffing AdmissionStaffing;
};

// Builds the server once at start; never fails: a service that cannot be
// made stays absent. Outbound traffic is allowed unless the configuration's
// server section says NoOutbound.
std::unique_ptr<Server> NewWithOptions(dbx::Pool& pool, std::string auth_mode, blob::Store blobs,
                                       processconfig::Config cfg);
// A stand-alone server over the configuration's defaults and a blob store
// at "blobs".
std::unique_ptr<Server> NewWithAuthMode(dbx::Pool& pool, std::string auth_mode);

}  // namespace daze::frame

// The API assembled: the frame's server (handlers) with every business
// domain's operation adapters attached to the parts of the contract they
// serve. The process and the API tests build their server here.
//
//   auto srv = domains::NewWithOptions(pool, cfg.server.auth, blobs, cfg);
//   http::Handler api = handlers::HandlerForServer(*srv);
#pragma once

#include <memory>
#include <string>

#include "appconfig/appconfig.h"
#include "blob/blob.h"
#include "dbx/dbx.h"
#include "handlers/server.h"
#include "voice/voice.h"

namespace daze::domains {

// Attaches the adapters of every domain that has moved out of the frame's
// server: documents, invoicing, mailing, parties, projects, protocols,
// templates, imports, voice and the tenant backups.
void Attach(handlers::Frame& srv, const voice::Options& voice = {});

// handlers::NewWithOptions with every domain attached.
std::unique_ptr<handlers::Server> NewWithOptions(dbx::Pool& pool, std::string auth_mode, blob::Store blobs,
                                                 appconfig::Config cfg, const voice::Options& voice = {});

}  // namespace daze::domains

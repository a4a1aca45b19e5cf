// Stored document templates as other services need them.
#pragma once

#include <string>

#include "core/context.h"
#include "core/error.h"
#include "db/queries.h"

namespace daze::service {

// A meeting series may only name a live template of the document type
// "protocol": a missing or deleted one is "validation failed: template not
// found", one of another type "validation failed: template is not a protocol
// template" (both wrap domain::ErrValidation); any other read failure comes
// back unchanged.
Error RequireProtocolTemplate(const Context& ctx, const db::Queries& q, const std::string& id);

}  // namespace daze::service

// The public pages of a share link and the share preview card, outside the
// API: "/share/{id}/{secret}" (the web application's share view),
// "/share/{id}/{secret}/api" (a collaboration token and the item's context),
// "/share/{id}/{secret}/projection" (the readable body the view stores) and
// "/og-preview.png" (the card link previews show).
//
//   auto share = share::Handler::New(pool, share::PrinterRenderer(printer), cfg.server.public_host, collab);
//   cfg.server.read_only ? share->RegisterReadOnly(root) : share->Register(root);
//
// Every answer is plain text or plain JSON; an unresolved link answers 404
// "404 page not found" whatever the reason. Only the card's renders are
// limited: five at once, then one every 10 s for the whole process; printed
// cards are cached (at most 64).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"
#include "domains/collab/server.h"
#include "net/http/http.h"
#include "net/ratelimit/ratelimit.h"
#include "net/router/router.h"
#include "print/printer/printer.h"

namespace daze::share {

// What prints a card: the printed bytes of a job.
using cardRenderer = std::function<Result<std::string>(const Context& ctx, const printer::Job& job)>;
// A renderer over a printer, which must outlive it.
cardRenderer PrinterRenderer(const printer::Printer& p);

// A refused render: "share: render budget spent"; the payload is the wait.
struct budgetSpent {
  std::chrono::nanoseconds Wait{};
};

// At most this many cards are cached; a new one past it empties the cache.
inline constexpr size_t kCardCacheSize = 64;
// The longest projection body, in bytes.
inline constexpr uint64_t kProjectionLimit = 1048576;

class Handler {
 public:
  // `collab` may be null: the handler then builds a collaboration server of
  // its own over the pool. `clock` drives the render limiter (null: the
  // system clock).
  static std::unique_ptr<Handler> New(dbx::Pool& pool, cardRenderer renderer, std::string_view public_host,
                                      collab::Server* collab = nullptr, ratelimit::Clock clock = nullptr);
  ~Handler();
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  // "GET /og-preview.png", "GET /share/{id}/{secret}" and
  // "GET /share/{id}/{secret}/api".
  void RegisterReadOnly(router::Router& r);
  // The same and "PUT /share/{id}/{secret}/projection".
  void Register(router::Router& r);

  // The PNG of the card of a name and tagline, cached or printed; a refusal
  // of the render budget is an error with a budgetSpent payload.
  Result<std::string> renderCard(const Context& ctx, const std::string& name, const std::string& tagline);

 private:
  struct Impl;
  explicit Handler(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace daze::share

// A TCP relay on 127.0.0.1 in front of the test cluster, for tests of a
// database that stops answering without stopping the shared cluster.
//
//   auto relay = pgtest::Relay::Start(db->cluster());
//   auto pool = dbx::Pool::OpenUnmigrated(ctx, (*relay)->Dsn(*db), cfg);
//   (*relay)->Stall();   // nothing passes any more, in either direction
//   (*relay)->Resume();  // everything held back passes again
//
// While stalled, connections stay open and new ones are accepted (as the
// kernel of a stopped server would), but no byte is forwarded. Destroying
// the relay, or Close, closes every connection it carries.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/core/error.h"
#include "testlib/pgtest.h"

namespace daze::pgtest {

class Relay {
 public:
  static Result<std::unique_ptr<Relay>> Start(const Cluster& cluster);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  int port() const;
  // The database's connection string (as the application role) through the
  // relay.
  std::string Dsn(const Database& db) const;
  // Returns once nothing is forwarded any more.
  void Stall();
  // While stalled: waits until a client has sent bytes that the stall holds
  // back (a statement is waiting on the database); false after `limit`.
  bool WaitHeld(std::chrono::milliseconds limit);
  void Resume();
  // Closes every connection and stops accepting.
  void Close();

  struct Impl;

 private:
  explicit Relay(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace daze::pgtest

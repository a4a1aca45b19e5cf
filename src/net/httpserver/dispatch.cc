// The hand-off of a request read on the I/O thread to its handler, and the
// answer's way back to the connection.

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "base/core/context.h"
#include "base/core/text.h"
#include "base/logging/logging.h"
#include "net/httpserver/answer_spool.h"
#include "net/httpserver/conn.h"
#include "net/httpserver/conn_writer.h"

namespace daze::httpserver {

namespace {

// What the I/O thread hands to a worker: the request as read.
struct Job {
  std::string method, target;
  http::Headers headers;
  http::Body body;
  std::string remote_addr;
  bool keep_alive = true;
  bool http10 = false;
  std::chrono::steady_clock::time_point began;  // when the request began to arrive
};

// Runs the handler for a request and completes its answer: the bytes still
// to send go to *out (*whole: all of the answer, nothing sent yet), those of
// a long answer to *spool; returns whether the connection may be reused, or
// nullopt when the handler took the connection over.
std::optional<bool> Serve(const std::shared_ptr<Conn>& self, Job& job, const Context& ctx,
                          const std::function<void(Error)>& cancel, bool on_io_thread, std::string* out,
                          bool* whole = nullptr, std::shared_ptr<AnswerSpool>* spool = nullptr) {
  Server::Impl* srv = self->srv;
  ConnWriter w(self, job.method == "HEAD", job.keep_alive, job.http10, on_io_thread, cancel);
  if (srv->stopping) w.ForceClose();
  auto made = http::Request::Make(std::move(job.method), job.target);
  if (!made.ok()) {
    http::Request bare;
    bare.method = job.method;
    bare.target = std::move(job.target);
    bare.headers = std::move(job.headers);
    bare.remote_addr = std::move(job.remote_addr);
    bare.started = job.began;
    srv->Refusal(400)(w, bare);
    w.ForceClose();
  } else {
    http::Request& req = *made;
    req.headers = std::move(job.headers);
    req.body = std::move(job.body);
    if (req.host.empty()) req.host = std::string(TrimSpace(req.headers.Get("Host")));
    req.remote_addr = std::move(job.remote_addr);
    req.started = job.began;
    req.ctx = ctx;
    try {
      srv->handler(w, req);
    } catch (const std::exception& e) {
      logging::Error("http handler threw", {{"method", req.method}, {"what", e.what()}});
      if (!w.failed()) {
        w.header().Set("Content-Type", "text/plain; charset=utf-8");
        w.WriteHeader(500);
      }
      w.ForceClose();
    }
  }
  if (cancel) cancel(Error());
  if (srv->stopping) w.ForceClose();
  bool reuse = w.Finish(out);
  if (whole) *whole = !w.streamed();
  if (spool) *spool = w.spool();
  srv->in_flight.fetch_sub(1);
  if (w.hijacked()) return std::nullopt;  // the connection belongs to the handler's socket now
  return reuse;
}

// Sends the rest of an answer (a long one: what its spool holds); runs on
// the connection's strand.
void SendRest(const std::shared_ptr<Conn>& self, std::shared_ptr<std::string> out, bool reuse,
              const std::shared_ptr<AnswerSpool>& spool = nullptr) {
  self->StopWatch();
  self->handed_off = false;
  auto done = [self, reuse](beast::error_code ec) {
    self->busy.store(false, std::memory_order_release);
    // Only a shutdown waits for connections to fall idle.
    if (self->srv->stopping) self->srv->idle_cv.notify_all();
    if (ec) return self->Close();
    if (!reuse || self->srv->stopping) return self->Linger();
    self->ReadNext();
  };
  if (spool) return spool->Finish(done);
  if (out->empty()) return done({});
  // What fits into the socket goes at once; an asynchronous write under the
  // I/O timeout sends the rest.
  out->erase(0, self->SendNow(*out));
  if (out->empty()) {
    // A pipelined next request is read on a later turn, so that a burst of
    // them does not nest here.
    if (self->buf.size() > 0) return net::post(self->stream.get_executor(), [done] { done({}); });
    return done({});
  }
  self->WriteOut(std::move(out), done);
}

// Moves the request the parser read into *job.
void TakeJob(RequestParser& p, std::chrono::steady_clock::time_point began, Job& job) {
  job.method = std::move(p.method);
  job.target = std::move(p.target);
  job.headers = std::move(p.headers);
  job.body = p.TakeBody();
  // A cut body leaves the rest of the request unread.
  job.keep_alive = p.keep_alive() && !p.cut_done;
  job.http10 = p.version == 10;
  job.began = began;
}

}  // namespace

void Conn::AnswerInline() {
  Job job;
  TakeJob(*parser, request_began, job);
  job.remote_addr = RemoteText();
  serving_method = job.method;
  serving_target = job.target;
  busy.store(true, std::memory_order_release);
  srv->in_flight.fetch_add(1);
  ClearDeadline();
  parser.reset();
  // The answer is gathered here (the writer buffers it whole: nothing is
  // sent before the handler returns), then sent by SendRest.
  thread_local std::shared_ptr<std::string> spare;
  std::shared_ptr<std::string> out = spare && spare.use_count() == 1 ? std::move(spare) : std::make_shared<std::string>();
  out->clear();
  static const std::function<void(Error)> kNoCancel;
  auto self = shared_from_this();
  if (auto reuse = Serve(self, job, *requests, kNoCancel, /*on_io_thread=*/true, out.get())) {
    SendRest(self, out, *reuse);
  }
  if (out.use_count() == 1 && out->capacity() <= 4096) spare = std::move(out);
}

void Conn::Dispatch() {
  // A request answered where it was read needs neither a job on the heap nor
  // a context of its own: its handler never blocks, so there is nothing for
  // the peer's leaving to end.
  if (srv->opts.answer_inline && srv->opts.answer_inline(parser->method, parser->target)) return AnswerInline();
  auto job = std::make_shared<Job>();
  TakeJob(*parser, request_began, *job);
  job->remote_addr = RemoteText();
  serving_method = job->method;
  serving_target = job->target;
  auto [ctx, cancel] = WithCancelCause(*requests);
  busy.store(true, std::memory_order_release);
  srv->in_flight.fetch_add(1);
  ClearDeadline();
  auto self = shared_from_this();
  parser.reset();
  // The write side is the handler thread's until it answers (see Conn).
  handed_off = true;
  handback.store(0, std::memory_order_relaxed);
  auto input = std::make_shared<const http::PeerInput>(cancel);
  Context served = WithValueImpl(ctx, std::type_index(typeid(http::PeerInput)), input);
  bool posted = srv->workers.TryPost([self, job, ctx = std::move(served), cancel = cancel] {
    auto out = std::make_shared<std::string>();
    bool whole = false;
    std::shared_ptr<AnswerSpool> spool;
    auto reuse = Serve(self, *job, ctx, cancel, /*on_io_thread=*/false, out.get(), &whole, &spool);
    if (!reuse) return;
    // A whole answer on a kept-alive connection goes out from here.
    if (*reuse && whole && !out->empty() && self->SendDirect(out.get())) return;
    net::post(self->stream.get_executor(),
              [self, out, reuse = *reuse, spool = std::move(spool)] { SendRest(self, out, reuse, spool); });
  });
  if (!posted) {
    handed_off = false;
    busy.store(false, std::memory_order_release);
    srv->in_flight.fetch_sub(1);
    return Refuse(503);
  }
  StartWatch(cancel, std::move(input));
  ArmIdle(std::chrono::steady_clock::now() + srv->opts.idle_timeout);
  // A pipelined next request read with this one wakes nothing later.
  if (buf.size() > 0) StrandWaits();
}

}  // namespace daze::httpserver

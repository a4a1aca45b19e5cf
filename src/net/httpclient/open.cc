// Client::Open: the exchange runs Do on a thread of its own, whose body
// callback hands the pieces to the reader through a small queue and waits
// while the queue is full; the reader's Close cancels the exchange and joins
// the thread.
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "base/core/errors.h"
#include "net/httpclient/httpclient.h"

namespace daze::httpclient {

namespace {

// Bytes of an open answer held for a reader that has not come yet.
constexpr size_t kOpenHeld = 1 << 20;

struct Queue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> pieces;
  size_t front_used = 0;  // bytes of pieces.front() read already
  size_t held = 0;
  bool started = false;  // the status is known
  int status = 0;
  bool done = false;     // the exchange ended
  bool closed = false;   // the reader is gone
  bool canceled = false;  // the context ended while the queue was full
  Error err;
};

class OpenBody final : public http::ByteStream {
 public:
  OpenBody(std::shared_ptr<Queue> q, CancelFunc cancel, std::thread th)
      : q_(std::move(q)), cancel_(std::move(cancel)), th_(std::move(th)) {}
  ~OpenBody() override { Close(); }

  Result<size_t> Read(char* buf, size_t n) override {
    std::unique_lock<std::mutex> l(q_->mu);
    if (q_->closed) return size_t{0};
    q_->cv.wait(l, [&] { return !q_->pieces.empty() || q_->done; });
    if (q_->pieces.empty()) {
      if (q_->err) return q_->err;
      return size_t{0};
    }
    size_t k = 0;
    while (k < n && !q_->pieces.empty()) {
      std::string& front = q_->pieces.front();
      size_t take = std::min(n - k, front.size() - q_->front_used);
      std::memcpy(buf + k, front.data() + q_->front_used, take);
      k += take;
      q_->front_used += take;
      q_->held -= take;
      if (q_->front_used == front.size()) {
        q_->pieces.pop_front();
        q_->front_used = 0;
      }
    }
    q_->cv.notify_all();
    return k;
  }

  void Close() override {
    {
      std::lock_guard<std::mutex> l(q_->mu);
      q_->closed = true;
      q_->pieces.clear();
      q_->held = 0;
      q_->cv.notify_all();
    }
    if (cancel_) cancel_();
    if (th_.joinable()) th_.join();
  }

 private:
  std::shared_ptr<Queue> q_;
  CancelFunc cancel_;
  std::thread th_;
};

}  // namespace

Result<OpenResponse> Client::Open(const Context& ctx, Request req) const {
  auto q = std::make_shared<Queue>();
  req.on_body = [q](int status, std::string_view piece) {
    std::unique_lock<std::mutex> l(q->mu);
    if (!q->started) {
      q->started = true;
      q->status = status;
    }
    q->cv.notify_all();
    q->cv.wait(l, [&] { return q->closed || q->canceled || q->held < kOpenHeld; });
    if (q->closed || q->canceled) return false;
    q->pieces.emplace_back(piece);
    q->held += piece.size();
    q->cv.notify_all();
    return true;
  };
  auto [run_ctx, cancel] = WithCancel(ctx);
  std::thread th([client = *this, run_ctx = run_ctx, req = std::move(req), q] {
    // A body callback waiting for room must not outlive the context.
    CancelRegistration reg = run_ctx.OnCancel([q](const Error&) {
      std::lock_guard<std::mutex> l(q->mu);
      q->canceled = true;
      q->cv.notify_all();
    });
    Result<Response> res = client.Do(run_ctx, req);
    reg.Reset();
    std::lock_guard<std::mutex> l(q->mu);
    q->done = true;
    if (!res) {
      q->err = res.error();
    } else if (res->truncated && !q->closed) {
      // Stopped for the context, not by the reader: the body is cut.
      q->err = Wrap(run_ctx.Err() ? run_ctx.Err() : ErrCanceled, "httpclient: answer cut short");
    } else if (!q->started) {
      q->started = true;
      q->status = res->status;
    }
    q->cv.notify_all();
  });
  int status = 0;
  {
    std::unique_lock<std::mutex> l(q->mu);
    q->cv.wait(l, [&] { return q->started || q->done; });
    if (!q->started) {
      Error e = q->err;
      l.unlock();
      cancel();
      th.join();
      return e;
    }
    status = q->status;
  }
  return OpenResponse{.status = status, .body = std::make_unique<OpenBody>(q, cancel, std::move(th))};
}

}  // namespace daze::httpclient

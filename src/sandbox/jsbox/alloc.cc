// The array buffer allocator. libnode is built without RTTI, so this file,
// which derives from one of its classes, is too (see CMakeLists.txt).
#include <cstdlib>

#include <v8.h>

#include "sandbox/jsbox/buffers.h"

namespace daze::jsbox {
namespace {

class CountingAllocator final : public v8::ArrayBuffer::Allocator {
 public:
  explicit CountingAllocator(BufferBudget* b) : b_(b) {}
  void* Allocate(size_t n) override { return b_->Admit(n) ? std::calloc(n ? n : 1, 1) : nullptr; }
  void* AllocateUninitialized(size_t n) override { return b_->Admit(n) ? std::malloc(n ? n : 1) : nullptr; }
  void Free(void* p, size_t) override { std::free(p); }

 private:
  BufferBudget* b_;
};

}  // namespace

v8::ArrayBuffer::Allocator* NewCountingAllocator(BufferBudget* b) { return new CountingAllocator(b); }

}  // namespace daze::jsbox

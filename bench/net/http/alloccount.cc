// A preloaded allocation counter for the request-path benchmark: every
// malloc, calloc, realloc and aligned allocation of the process adds one to
// a counter (and its size to a byte total), which a thread of its own writes
// to the file DAZE_ALLOC_COUNT_FILE names every 10 ms as "<calls> <bytes>".
// The script reads it before and after a known number of requests.
//
//   LD_PRELOAD=libdaze_alloccount.so DAZE_ALLOC_COUNT_FILE=/tmp/x daze ...
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

namespace {

std::atomic<unsigned long long> g_calls{0};
std::atomic<unsigned long long> g_bytes{0};

inline void Count(size_t n) {
  g_calls.fetch_add(1, std::memory_order_relaxed);
  g_bytes.fetch_add(n, std::memory_order_relaxed);
}

void* Writer(void* arg) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  char line[64];
  for (;;) {
    int n = std::snprintf(line, sizeof line, "%20llu %20llu\n", g_calls.load(), g_bytes.load());
    (void)!pwrite(fd, line, static_cast<size_t>(n), 0);
    usleep(10000);
  }
  return nullptr;
}

__attribute__((constructor)) void Start() {
  const char* path = std::getenv("DAZE_ALLOC_COUNT_FILE");
  if (!path || !*path) return;
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // Child processes are neither counted nor let at the file.
  unsetenv("DAZE_ALLOC_COUNT_FILE");
  unsetenv("LD_PRELOAD");
  if (fd < 0) return;
  pthread_t t;
  if (pthread_create(&t, nullptr, Writer, reinterpret_cast<void*>(static_cast<intptr_t>(fd))) == 0) pthread_detach(t);
}

}  // namespace

extern "C" {

void* malloc(size_t n) {
  Count(n);
  return __libc_malloc(n);
}
void* calloc(size_t k, size_t n) {
  Count(k * n);
  return __libc_calloc(k, n);
}
void* realloc(void* p, size_t n) {
  Count(n);
  return __libc_realloc(p, n);
}
void* memalign(size_t a, size_t n) {
  Count(n);
  return __libc_memalign(a, n);
}
void* aligned_alloc(size_t a, size_t n) {
  Count(n);
  return __libc_memalign(a, n);
}
int posix_memalign(void** out, size_t a, size_t n) {
  Count(n);
  void* p = __libc_memalign(a, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}

}  // extern "C"

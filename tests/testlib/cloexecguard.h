// A guard against descriptors a program could inherit, however briefly they
// are open: a seccomp filter under which every open without close-on-exec
// fails (EACCES). For the tests that a piece of code opens nothing that a
// program started beside it, by another thread, would inherit.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace daze::cloexecguard {

enum class Opens {
  kEvery,     // every open without close-on-exec fails
  kCreating,  // only one that may create its file (O_CREAT, creat)
};

// Puts the filter on the calling thread, for the rest of its life, and on
// the threads and programs it starts after (a program keeps it across
// execve). False, errno set, when the system refuses it.
inline bool RefuseInheritableOpens(Opens which) noexcept {
#if defined(__x86_64__)
  constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
  constexpr uint32_t kOpen = __NR_open, kCreat = __NR_creat;
#elif defined(__aarch64__)
  constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
  constexpr uint32_t kOpen = UINT32_MAX, kCreat = UINT32_MAX;  // openat only
#else
#error "cloexecguard: no seccomp architecture for this target"
#endif
  constexpr uint32_t kFlagsOfOpenat = offsetof(seccomp_data, args) + 2 * sizeof(uint64_t);
  constexpr uint32_t kFlagsOfOpen = offsetof(seccomp_data, args) + 1 * sizeof(uint64_t);
  const sock_filter creating = BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_CREAT, 0, 2);
  const sock_filter every = BPF_STMT(BPF_JMP | BPF_JA, 0);
  // Jumps count the instructions skipped: 12 refuses, 13 allows. The flags
  // are the low half of the argument (little-endian).
  sock_filter filter[] = {
      /* 0 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      /* 1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 0, 11),
      /* 2 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      /* 3 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 2),
      /* 4 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kFlagsOfOpenat),
      /* 5 */ BPF_STMT(BPF_JMP | BPF_JA, 4),
      /* 6 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kOpen, 0, 2),
      /* 7 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kFlagsOfOpen),
      /* 8 */ BPF_STMT(BPF_JMP | BPF_JA, 1),
      /* 9 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kCreat, 2, 3),
      /* 10 */ which == Opens::kCreating ? creating : every,
      /* 11 */ BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_CLOEXEC, 1, 0),
      /* 12 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA)),
      /* 13 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) == 0;
}

}  // namespace daze::cloexecguard

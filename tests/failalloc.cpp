// Preloaded into the tool: every allocation from the N-th on fails, N from
// CGP_FAIL_ALLOC_FROM, or only the N-th, N from CGP_FAIL_ALLOC_ONLY (counted
// from the first allocation after the loader). With CGP_FAIL_ALLOC_REUSE set
// beside CGP_FAIL_ALLOC_FROM, the heap is full from the N-th on, as under a
// real limit: an allocation then succeeds while what was freed since holds
// it. With CGP_ALLOC_COUNT set, the number of allocations made is written to
// that file at exit.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

unsigned long made = 0;
unsigned long failFrom = 0;  // 0: none fails
bool failOnlyOne = false;
bool reuse = false;
size_t freed = 0;  // since the heap became full, what was freed and not taken again

__attribute__((constructor)) void start() {
  if (const char* from = std::getenv("CGP_FAIL_ALLOC_FROM")) failFrom = std::strtoul(from, nullptr, 10);
  if (const char* only = std::getenv("CGP_FAIL_ALLOC_ONLY")) {
    failFrom = std::strtoul(only, nullptr, 10);
    failOnlyOne = true;
  }
  reuse = std::getenv("CGP_FAIL_ALLOC_REUSE") != nullptr;
  made = 0;
}

__attribute__((destructor)) void finish() {
  const char* count = std::getenv("CGP_ALLOC_COUNT");
  if (count == nullptr) return;
  const int fd = ::open(count, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%lu\n", made);
  if (fd >= 0 && n > 0) (void)!::write(fd, text, static_cast<size_t>(n));
  if (fd >= 0) ::close(fd);
}

bool full() { return failFrom != 0 && made >= failFrom && !failOnlyOne; }

bool fails(size_t size = 0) {
  ++made;
  if (failFrom == 0 || made < failFrom || (failOnlyOne && made > failFrom)) return false;
  if (reuse && size <= freed) {
    freed -= size;
    return false;
  }
  errno = ENOMEM;
  return true;
}

}  // namespace

extern "C" {

void* malloc(size_t size) { return fails(size) ? nullptr : __libc_malloc(size); }
void* calloc(size_t n, size_t size) { return fails(n * size) ? nullptr : __libc_calloc(n, size); }
void* realloc(void* p, size_t size) { return fails(size) ? nullptr : __libc_realloc(p, size); }
void* memalign(size_t align, size_t size) { return fails(size + align) ? nullptr : __libc_memalign(align, size); }
void free(void* p) {
  if (p != nullptr && reuse && full()) freed += malloc_usable_size(p);
  __libc_free(p);
}
void* aligned_alloc(size_t align, size_t size) { return memalign(align, size); }
int posix_memalign(void** out, size_t align, size_t size) {
  void* p = memalign(align, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

}

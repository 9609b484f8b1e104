// What the parts of the kernel layer share about processes and memory.
#pragma once

#include <set>
#include <vector>

#include "kprocess.h"

namespace kxkernel {

// Whether every byte of the range is the process's live memory with at
// least the access asked.
bool UserRangeAllows(const Process &process, ULONG address, ULONG length, Access need);

// For a scope, the calling thread acts as the system (no process), as the
// Plug and Play manager's threads do.
class SystemContext {
 public:
  SystemContext();
  ~SystemContext();
  SystemContext(const SystemContext &) = delete;
  SystemContext &operator=(const SystemContext &) = delete;

 private:
  Process *previous_;
};

// Fresh zero-filled page-aligned host memory with the protection (PROT_*
// of mmap); null when the host refuses. UnmapHostPages gives it back at
// once; RetireHostRange makes it inaccessible for a while first.
void *MapHostPages(SIZE_T bytes, int protection);
void UnmapHostPages(void *base, SIZE_T bytes);

// Makes host memory inaccessible and keeps it reserved for a while
// (SetRevokedQuarantineBytes), so stale pointers into it fail loudly.
void RetireHostRange(void *base, SIZE_T bytes);

// The I/O manager's part of a process: its handles and pending requests.
struct ProcessIo {
  struct Slot {
    ULONG generation = 1;
    PFILE_OBJECT file = nullptr;
  };
  std::vector<Slot> slots;
  std::set<PIRP> pending;
  bool runningDown = false;
};
ProcessIo &IoOf(Process &process);
// Called by Process::Exit: cancels the process's requests and closes its
// handles.
void RunDownProcessIo(Process &process);

}  // namespace kxkernel

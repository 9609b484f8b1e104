// The baseline a file save is measured against: the same bytes written to a
// temporary beside the target and renamed over it, with or without flushing
// them to disk before the rename.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kx::bench {

inline void WriteAndRenameLoop(benchmark::State& state, const std::string& target, const std::string& bytes,
                               bool flush) {
  const std::string temporary = target + ".tmp";
  for (auto _ : state) {
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    if (flush && ::fsync(fd) != 0) std::abort();
    ::close(fd);
    if (std::rename(temporary.c_str(), target.c_str()) != 0) std::abort();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

}  // namespace kx::bench

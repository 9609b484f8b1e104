// The host disassembler's Intel reading of 32-bit x86 bytes, for checking
// what the code generator emits: one instruction a line, the text after
// the address and bytes, spaces collapsed. Empty when objdump could not
// run. The bytes go through a file of this process in the temporary folder,
// removed afterwards.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace kxtest {

inline bool HaveObjdump() {
  static const bool have = std::system("objdump --version >/dev/null 2>&1") == 0;
  return have;
}

inline std::vector<std::string> Disassemble(const std::vector<std::uint8_t> &code) {
  std::vector<std::string> out;
  if (code.empty()) return out;
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("disassembly-" + std::to_string(getpid()) + ".bin");
  if (FILE *f = std::fopen(file.c_str(), "wb")) {
    std::fwrite(code.data(), 1, code.size(), f);
    std::fclose(f);
  }
  const std::string cmd = "objdump -D -b binary -m i386 -M intel '" + file.string() + "' 2>/dev/null";
  if (FILE *p = popen(cmd.c_str(), "r")) {
    // The whole output first, read again when a signal interrupts the read
    // (a fuzzer's timer fires every second).
    std::string all;
    char buf[4096];
    for (;;) {
      const ssize_t n = read(fileno(p), buf, sizeof buf);
      if (n > 0)
        all.append(buf, size_t(n));
      else if (n < 0 && errno == EINTR)
        continue;
      else
        break;
    }
    bool body = false;
    std::size_t from = 0;
    while (from < all.size()) {
      std::size_t end = all.find('\n', from);
      if (end == std::string::npos) end = all.size();
      const std::string s = all.substr(from, end - from);
      from = end + 1;
      if (s.find("<.data>:") != std::string::npos) {
        body = true;
        continue;
      }
      // "   0:\t05 05 00 00 00       \tadd    eax,0x5"; a line without the
      // second tab holds the rest of a long instruction's bytes.
      const std::size_t t1 = s.find('\t'), t2 = t1 == std::string::npos ? t1 : s.find('\t', t1 + 1);
      if (!body || t2 == std::string::npos) continue;
      std::string norm;
      for (char c : s.substr(t2 + 1)) {
        if (c == '\n' || c == '\r') continue;
        if (c == ' ' || c == '\t') {
          if (!norm.empty() && norm.back() != ' ') norm += ' ';
        } else {
          norm += c;
        }
      }
      while (!norm.empty() && norm.back() == ' ') norm.pop_back();
      out.push_back(norm);
    }
    pclose(p);
  }
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  return out;
}

}  // namespace kxtest

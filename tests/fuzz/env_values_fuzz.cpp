// Feeds arbitrary bytes to the environment file reader. The first byte picks
// how many bytes each read hands over, whether the stream fails at its end,
// and whether each 0x01 byte stands for a run of 16,383 "x" (so that short
// inputs reach the 65,536-byte line limit). The answer must not depend on how
// the bytes were handed over.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bus/url_parse.h"

using brevane::bus::EnvValues;
using brevane::bus::MemoryStream;
using brevane::bus::readEnvValues;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr std::size_t chunks[] = {1, 2, 3, 7, 64, 4095, 4096, 4097, 65535, 65536};
  const std::size_t chunk = chunks[(data[0] & 0x0f) % std::size(chunks)];
  const bool failAtEnd = (data[0] & 0x80) != 0;
  const bool expand = (data[0] & 0x40) != 0;

  std::string text;
  for (std::size_t i = 1; i < size; ++i) {
    if (expand && data[i] == 0x01) {
      text.append(16383, 'x');
    } else {
      text.push_back(static_cast<char>(data[i]));
    }
  }

  MemoryStream chunked(text, chunk, failAtEnd);
  EnvValues values = readEnvValues(chunked);
  MemoryStream whole(text, SIZE_MAX, failAtEnd);
  if (readEnvValues(whole) != values) std::abort();

  // Only the two keys are ever kept, and a value lies within one line.
  if (values.size() > 2) std::abort();
  for (const auto& [key, value] : values) {
    if (key != "HOST" && key != "PORT") std::abort();
    if (value.size() >= brevane::bus::maxEnvLineBytes) std::abort();
    if (value.find('\n') != std::string::npos) std::abort();
  }
  return 0;
}

// SHA-1 of the shared modules against OpenSSL's, on a login-sized text and
// on a larger one.

#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <string>

#include "common/SecureHash.h"

namespace {

std::string input(std::size_t n) {
  std::string s(n, '\0');
  // The cast keeps the low byte, so the text runs 7, 138, 13 (269 - 256) and repeats only after
  // 256 bytes; both benchmarks hash identical input for a given size.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 131 + 7);
  return s;
}

void BM_SecureHashHex(benchmark::State& state) {
  const std::string text = input(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(varnel::SecureHashHex(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_OpenSslSha1Hex(benchmark::State& state) {
  const std::string text = input(static_cast<std::size_t>(state.range(0)));
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (auto _ : state) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    std::string hex;
    // Two digits for each of the 20 digest bytes.
    hex.reserve(40);
    for (const unsigned char b : digest) {
      // High nibble first: 0xAF gives 'A', then 'F'.
      hex += kDigits[b >> 4];
      hex += kDigits[b & 0xF];
    }
    benchmark::DoNotOptimize(hex);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// With SHA-1's padding, 48 bytes still fit one 64-byte block, while 65536 take 1024 blocks plus
// one of padding, so per-call overhead shows mainly in the first.
BENCHMARK(BM_SecureHashHex)->Arg(48)->Arg(65536);
BENCHMARK(BM_OpenSslSha1Hex)->Arg(48)->Arg(65536);

}  // namespace

BENCHMARK_MAIN();

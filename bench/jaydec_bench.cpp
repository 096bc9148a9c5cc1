// Decode time per frame: Jaydec against libjpeg-turbo on the same 4:2:0
// frames, gray at full size and at one eighth. The ratios (ours / reference)
// are printed after the table.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "jpeg/Jaydec.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void throwError(j_common_ptr cinfo) {
  char message[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, message);
  throw std::runtime_error(message);
}

// A camera-like frame: smooth shading, edges and sensor noise.
Bytes makeFrame(int width, int height, int quality) {
  std::mt19937 rng(static_cast<unsigned>(width * 31 + quality));
  Bytes rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
      const int noise = static_cast<int>(rng() % 13) - 6;
      const bool edge = ((x / 37) + (y / 23)) % 4 == 0;
      rgb[i] = static_cast<std::uint8_t>(std::clamp(x * 255 / width + noise, 0, 255));
      rgb[i + 1] = static_cast<std::uint8_t>(std::clamp(y * 255 / height + (edge ? 70 : 0) - noise, 0, 255));
      rgb[i + 2] = static_cast<std::uint8_t>(std::clamp(((x ^ y) & 63) * 2 + noise + 60, 0, 255));
    }
  }
  jpeg_compress_struct info{};
  jpeg_error_mgr err{};
  info.err = jpeg_std_error(&err);
  err.error_exit = throwError;
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  jpeg_mem_dest(&info, &out, &outSize);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);  // defaults: 4:2:0
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = rgb.data() + static_cast<std::size_t>(info.next_scanline) * width * 3;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  Bytes jpeg(out, out + outSize);
  jpeg_destroy_compress(&info);
  std::free(out);
  return jpeg;
}

const Bytes& frame(int width, int height, int quality) {
  static std::map<std::tuple<int, int, int>, Bytes> cache;
  auto& f = cache[{width, height, quality}];
  if (f.empty()) f = makeFrame(width, height, quality);
  return f;
}

int paddedTo16(int v) { return (v + 15) / 16 * 16; }

void jaydecGray(benchmark::State& state, int scale) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const Bytes& jpeg = frame(width, height, static_cast<int>(state.range(2)));
  initLib();
  Bytes out(static_cast<std::size_t>(paddedTo16(width) * paddedTo16(height) / (scale * scale)));
  for (auto _ : state) {
    std::int32_t dims[2];
    if (readHeader(jpeg.data(), static_cast<std::int32_t>(jpeg.size()), dims) != 0 ||
        fillDIBits(out.data(), static_cast<std::int32_t>(out.size()), scale, 1) != 0) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

void libjpegGray(benchmark::State& state, int scale) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const Bytes& jpeg = frame(width, height, static_cast<int>(state.range(2)));
  Bytes out(static_cast<std::size_t>(width) * height);
  jpeg_decompress_struct info{};
  jpeg_error_mgr err{};
  info.err = jpeg_std_error(&err);
  err.error_exit = throwError;
  jpeg_create_decompress(&info);
  for (auto _ : state) {
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_GRAYSCALE;
    info.dct_method = JDCT_ISLOW;
    info.scale_num = 1;
    info.scale_denom = static_cast<unsigned int>(scale);
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height) {
      JSAMPROW row = out.data() + static_cast<std::size_t>(info.output_scanline) * info.output_width;
      jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  jpeg_destroy_decompress(&info);
}

void BM_JaydecGrayFull(benchmark::State& s) { jaydecGray(s, 1); }
void BM_LibjpegTurboGrayFull(benchmark::State& s) { libjpegGray(s, 1); }
void BM_JaydecGrayEighth(benchmark::State& s) { jaydecGray(s, 8); }
void BM_LibjpegTurboGrayEighth(benchmark::State& s) { libjpegGray(s, 8); }

void frames(benchmark::internal::Benchmark* b) {
  for (int q : {75, 90}) {
    b->Args({640, 480, q});
    b->Args({1920, 1080, q});
  }
  b->ArgNames({"w", "h", "q"})->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_JaydecGrayFull)->Apply(frames);
BENCHMARK(BM_LibjpegTurboGrayFull)->Apply(frames);
BENCHMARK(BM_JaydecGrayEighth)->Apply(frames);
BENCHMARK(BM_LibjpegTurboGrayEighth)->Apply(frames);

// Console output plus, at the end, ours / reference for each frame.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred)
        times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nratio = Jaydec time / libjpeg-turbo time (target: full <= 1.5, eighth <= 1.0)\n");
    for (const auto& [name, ours] : times_) {
      for (const char* kind : {"GrayFull", "GrayEighth"}) {
        const std::string prefix = std::string("BM_Jaydec") + kind;
        if (name.rfind(prefix, 0) != 0) continue;
        const std::string ref = std::string("BM_LibjpegTurbo") + kind + name.substr(prefix.size());
        const auto it = times_.find(ref);
        if (it != times_.end() && it->second > 0)
          std::printf("%-40s %.3f\n", name.substr(3).c_str(), ours / it->second);
      }
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

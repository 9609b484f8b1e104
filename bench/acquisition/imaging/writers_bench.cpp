// The TIFF writer of the front ends' Save Image against libtiff (Debian's
// i386 libtiff-dev) writing the same file: one uncompressed strip of the
// same pixels, the same byte order and colour layout. Three images, as the
// front ends save them:
//  - 640 x 480, 8 bits, with the grey colour map;
//  - 1024 x 1024, 16 bits, big-endian (what Save Image writes for 9 to 16
//    bits);
//  - 640 x 480, 24 bits from 4-byte pixels (blue, green, red, unused),
//    written as red, green, blue (libtiff's caller makes the same rows).
// Both write into the same temporary folder, one file a round, timed on the
// clock on the wall (the writer streams its file through its 64 KB block
// into the platform's replace helper, which syncs it before the rename;
// libtiff does not, so the writer's own share is measured too: the same
// stream into a plain file). Prints each ratio (writer time / libtiff
// time); the goal is 1.5.
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imagewriters.h"
#include "ratioreporter.h"

namespace {

struct Image {
  std::uint32_t width, height, bits;
  bool bigEndian;
  std::vector<std::uint8_t> pixels;  // in the writer's layout
};

const Image &ImageOf(int which) {
  static const std::vector<Image> images = [] {
    std::vector<Image> out;
    auto fill = [](Image im) {
      const std::uint32_t bytesPerPixel = im.bits == 8 ? 1 : im.bits == 16 ? 2 : 4;
      im.pixels.resize(std::size_t(im.width) * im.height * bytesPerPixel);
      std::uint32_t seed = 7;
      for (auto &b : im.pixels) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
      if (im.bits == 16)
        for (std::size_t i = 1; i < im.pixels.size(); i += 2) im.pixels[i] &= 0x0F;  // 12-bit samples
      return im;
    };
    out.push_back(fill(Image{640, 480, 8, false, {}}));
    out.push_back(fill(Image{1024, 1024, 16, true, {}}));
    out.push_back(fill(Image{640, 480, 24, false, {}}));
    return out;
  }();
  return images[std::size_t(which)];
}

const std::string &Folder() {
  static const std::string folder = [] {
    char name[] = "/tmp/kxwritersbenchXXXXXX";
    if (!mkdtemp(name)) std::abort();
    return std::string(name);
  }();
  return folder;
}

void BM_Writer(benchmark::State &state) {
  const Image &im = ImageOf(int(state.range(0)));
  const std::string path = Folder() + "/ours.tif";
  // As Save Image asks: its own options for 9 to 23 bits, else the writer's.
  const vyraimaging::TiffOptions deep{1, static_cast<std::int32_t>(im.height), 1, 0};
  const vyraimaging::TiffOptions *options = im.bits == 16 ? &deep : nullptr;
  for (auto _ : state) {
    if (vyraimaging::WriteTiff(im.width, im.height, im.bits, im.pixels.data(), im.pixels.size(), path, options) != 0) {
      state.SkipWithError("the writer failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * std::int64_t(im.pixels.size()));
}

// A plain file, written as libtiff writes its own.
class PlainFile : public vyraimaging::ByteSink {
 public:
  explicit PlainFile(std::FILE *f) : f_(f) {}
  bool Put(const std::uint8_t *data, std::size_t size) override { return std::fwrite(data, 1, size, f_) == size; }

 private:
  std::FILE *f_;
};

// The writer's stream into a plain file: its share without the durable
// replacement (a synced temporary file renamed over the old one).
void BM_WriterBytes(benchmark::State &state) {
  const Image &im = ImageOf(int(state.range(0)));
  const std::string path = Folder() + "/bytes.tif";
  const vyraimaging::TiffOptions deep{1, static_cast<std::int32_t>(im.height), 1, 0};
  const vyraimaging::TiffOptions *options = im.bits == 16 ? &deep : nullptr;
  for (auto _ : state) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    bool ok = f != nullptr;
    if (f) {
      PlainFile sink(f);
      ok = vyraimaging::StreamTiff(im.width, im.height, im.bits, im.pixels.data(), im.pixels.size(), options, sink) == 0;
      ok = std::fclose(f) == 0 && ok;
    }
    if (!ok) {
      state.SkipWithError("the file could not be written");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * std::int64_t(im.pixels.size()));
}

void BM_Libtiff(benchmark::State &state) {
  const Image &im = ImageOf(int(state.range(0)));
  const std::string path = Folder() + "/peer.tif";
  const std::uint32_t samples = im.bits == 24 ? 3 : 1;
  const std::uint32_t sampleBits = im.bits == 24 ? 8 : im.bits;
  const std::size_t rowBytes = std::size_t(im.width) * samples * (sampleBits / 8);
  std::vector<std::uint8_t> strip(rowBytes * im.height);
  std::vector<std::uint16_t> map(256);
  for (std::uint32_t i = 0; i < 256; ++i) map[i] = static_cast<std::uint16_t>(i * 257);
  for (auto _ : state) {
    // The strip as the file holds it (libtiff may swap it in place).
    if (im.bits == 24) {
      const std::uint8_t *from = im.pixels.data();
      std::uint8_t *to = strip.data();
      for (std::size_t i = 0, n = std::size_t(im.width) * im.height; i < n; ++i, from += 4, to += 3) {
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
      }
    } else {
      std::copy(im.pixels.begin(), im.pixels.end(), strip.begin());
    }
    TIFF *t = TIFFOpen(path.c_str(), im.bigEndian ? "wb" : "wl");
    if (!t) {
      state.SkipWithError("libtiff could not open its file");
      break;
    }
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, im.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, im.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, sampleBits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, im.height);
    if (im.bits == 8) {
      TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
      TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    } else {
      TIFFSetField(t, TIFFTAG_PHOTOMETRIC, im.bits == 24 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    }
    const bool ok = TIFFWriteEncodedStrip(t, 0, strip.data(), tmsize_t(strip.size())) == tmsize_t(strip.size());
    TIFFClose(t);
    if (!ok) {
      state.SkipWithError("libtiff could not write its strip");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * std::int64_t(im.pixels.size()));
}

BENCHMARK(BM_Writer)->Arg(0)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriterBytes)->Arg(0)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Libtiff)->Arg(0)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  TIFFSetWarningHandler(nullptr);
  kx::bench::RatioReporter reporter(kx::bench::RatioReporter::Clock::kReal);
  const int rc = kx::bench::RunInterleavedWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    const char *what[3] = {"640 x 480, 8 bits, grey map", "1024 x 1024, 16 bits, big-endian",
                           "640 x 480, 24 bits from 4-byte pixels"};
    std::printf("\nRatios (writer time / libtiff time; goal 1.5):\n");
    char a[48], b[48];
    for (int i = 0; i < 3; ++i) {
      std::snprintf(a, sizeof a, "BM_Writer/%d/real_time", i);
      std::snprintf(b, sizeof b, "BM_Libtiff/%d/real_time", i);
      r.PrintRow(48, what[i], a, b);
    }
    std::printf("The writer's stream into a plain file, as libtiff writes (no durable replacement):\n");
    for (int i = 0; i < 3; ++i) {
      std::snprintf(a, sizeof a, "BM_WriterBytes/%d/real_time", i);
      std::snprintf(b, sizeof b, "BM_Libtiff/%d/real_time", i);
      r.PrintRow(48, what[i], a, b);
    }
  });
  std::remove((Folder() + "/ours.tif").c_str());
  std::remove((Folder() + "/peer.tif").c_str());
  std::remove((Folder() + "/bytes.tif").c_str());
  rmdir(Folder().c_str());
  return rc;
}

// fakecam: a network camera on 127.0.0.1 for manual runs of the recorder.
//   fakecam [--port N] [--fps F] [--size BYTES] [--single] [--boundary B]
//           [--lf | --bare] [--user U --password P] [--status "404 Not Found"]
//           [--misbehave stall|stall-mid|close-mid|no-boundary|garbage|silent]
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/fakecam/FakeCamera.h"

using varnel::tools::FakeCamera;

int main(int argc, char** argv) {
  // Declared before the camera and therefore destroyed after it.
  QCoreApplication app(argc, argv);
  FakeCamera cam;
  uint16_t port = 8081;
  double fps = 5;
  size_t size = 50000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the value after the current option and moves i past it, so the loop does not read the
    // value as an option. When the option is the last argument the program ends with code 2.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "missing value after %s\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--port") {
      port = static_cast<uint16_t>(std::stoi(next()));
    } else if (arg == "--fps") {
      fps = std::stod(next());
    } else if (arg == "--size") {
      size = std::stoul(next());
    } else if (arg == "--single") {
      cam.options.streaming = false;
    } else if (arg == "--boundary") {
      cam.options.boundary = next();
    } else if (arg == "--lf") {
      cam.options.lineBreak = FakeCamera::LineBreak::kLf;
    } else if (arg == "--bare") {
      cam.options.lineBreak = FakeCamera::LineBreak::kBare;
    } else if (arg == "--user") {
      cam.options.user = next();
    } else if (arg == "--password") {
      cam.options.password = next();
    } else if (arg == "--status") {
      cam.options.status = next();
    } else if (arg == "--misbehave") {
      const std::string m = next();
      using M = FakeCamera::Misbehaviour;
      // A word not listed here selects normal behaviour and is not reported.
      cam.options.misbehaviour = m == "stall"         ? M::kStallAfterHeader
                                 : m == "stall-mid"   ? M::kStallMidPart
                                 : m == "close-mid"   ? M::kCloseMidPart
                                 : m == "no-boundary" ? M::kNoBoundary
                                 : m == "garbage"     ? M::kGarbageBetweenParts
                                 : m == "silent"      ? M::kSilent
                                                      : M::kNone;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  // Built after the arguments are read, because --size sets the length. The seeds 0 to 15 give 16
  // different images, so a viewer can tell that the stream advances.
  for (uint32_t i = 0; i < 16; ++i) cam.options.parts.push_back({"image/jpeg", FakeCamera::makeImage(size, i)});
  cam.options.loop = true;
  // The default of 5 gives 200 ms, and 30 is cut to 33 ms. A rate of zero or less gives 0, as does
  // one above 1000, and then the parts go out without pauses.
  cam.options.partIntervalMs = fps > 0 ? static_cast<int>(1000.0 / fps) : 0;
  // Code 1 stands for a port that cannot be opened, code 2 for bad arguments.
  if (!cam.start(port)) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%u\n", port);
    return 1;
  }
  // Asks the camera for its port, since --port 0 lets the system pick one.
  std::printf("fakecam on 127.0.0.1:%u\n", cam.port());
  // Output to a pipe or file is buffered and exec() keeps running, so without the flush a script
  // waiting for this line might not see it.
  std::fflush(stdout);
  return QCoreApplication::exec();
}

// The engine's real window on an X display (run under tests/ui/with_xvfb.sh): it shows, it
// carries the red title, a screenshot is kept, and "set shutdown 1" closes it.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "engine/control/tcp_server.h"
#include "tests/engine/engine_process.h"

namespace kv {
namespace {

using testing::ControlClient;
using testing::EngineFolder;
using testing::EngineProcess;
using testing::WaitUntil;

// After a successful Capture, rgb holds exactly width * height * 3 bytes; a failed one leaves the
// struct as it was.
struct Screen {
  int width = 0, height = 0;
  std::string rgb;  // 3 bytes a pixel
};

// The whole screen of `display` as RGB pixels (xwd, converted to a binary PPM).
bool Capture(const std::string& display, const std::string& pngCopy, Screen& out) {
  std::string cmd = "xwd -root -silent -display " + display + " | convert xwd:- ppm:-";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return false;
  std::string data;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) data.append(buf, n);
  // The shell reports the status of the last command in the pipe, convert; what it wrote is still
  // checked below.
  if (pclose(p) != 0) return false;
  // Header: "P6", width, height, maximum, separated by white space; "#" starts a comment line.
  size_t pos = 0;
  // Leaves pos on the white space that ended the token. At the end of the data it returns an empty
  // string, which the checks below reject.
  auto token = [&]() {
    for (;;) {
      while (pos < data.size() && std::isspace(static_cast<unsigned char>(data[pos]))) ++pos;
      if (pos < data.size() && data[pos] == '#') {
        while (pos < data.size() && data[pos] != '\n') ++pos;
        continue;
      }
      size_t b = pos;
      while (pos < data.size() && !std::isspace(static_cast<unsigned char>(data[pos]))) ++pos;
      return data.substr(b, pos - b);
    }
  };
  if (token() != "P6") return false;
  int w = std::atoi(token().c_str()), h = std::atoi(token().c_str());
  if (token() != "255" || w <= 0 || h <= 0) return false;
  // Just one white space byte parts the maximum from the pixels; skipping more could eat pixels
  // whose value looks like a space. With "P6\n640 480\n255\n" pos stops at 14 and the pixels start
  // at 15.
  size_t start = pos + 1;
  if (data.size() < start + static_cast<size_t>(w) * h * 3) return false;
  out.width = w;
  out.height = h;
  out.rgb = data.substr(start, static_cast<size_t>(w) * h * 3);
  // This grabs the screen a second time, so the picture may be slightly later than the pixels in
  // `out`.
  if (!pngCopy.empty()) {
    std::string save = "xwd -root -silent -display " + display + " | convert xwd:- " + pngCopy;
    std::system(save.c_str());
  }
  return true;
}

TEST(EngineWindowTest, WindowShowsWithItsRedTitleAndClosesOnShutdown) {
  const char* display = std::getenv("DISPLAY");
  ASSERT_NE(display, nullptr) << "run under with_xvfb.sh";
  EngineFolder folder("[Monitoring]\r\nStartDelay=600000\r\n");
  EngineProcess engine(folder, {}, display);
  ASSERT_TRUE(WaitUntil([&] { return folder.LogHas("Bind Ok"); }, 10000));

  Screen screen;
  // Declared outside the lambda so that the failure message can show the counts of the last try.
  size_t colours = 0, red = 0;
  bool shown = WaitUntil(
      [&] {
        if (!Capture(display, "", screen)) return false;
        std::set<uint32_t> seen;
        // Counted afresh on each try, or red pixels would add up over the tries.
        red = 0;
        for (size_t i = 0; i + 2 < screen.rgb.size(); i += 3) {
          auto r = static_cast<uint8_t>(screen.rgb[i]), g = static_cast<uint8_t>(screen.rgb[i + 1]),
               b = static_cast<uint8_t>(screen.rgb[i + 2]);
          // Packed as 0xRRGGBB: 200, 10, 10 becomes 0xC80A0A.
          seen.insert(static_cast<uint32_t>(r) << 16 | g << 8 | b);
          if (r > 150 && g < 80 && b < 80) ++red;
        }
        colours = seen.size();
        return colours > 20 && red > 50;
      },
      15000);
  EXPECT_TRUE(shown) << colours << " colours, " << red << " red pixels";
  // Taken even when the window did not show, so that the picture helps explain the failure.
  Capture(display, std::string(KV_SHOT_DIR) + "/KVarlon.png", screen);

  ControlClient c;
  ASSERT_TRUE(c.Connect(kControlPort));
  ASSERT_EQ(c.Line(3000), "K-Varlon connect");
  ASSERT_TRUE(c.Send("set shutdown 1"));
  EXPECT_EQ(c.Line(3000), "K-Varlon stop");
  // An engine ended by a signal gives 128 or more and one still running gives -1000, so 0 means it
  // exited by itself.
  EXPECT_EQ(engine.Wait(10000), 0);
}

}  // namespace
}  // namespace kv

// Gives the test X server's screen a few more modes than its single one, so that the Windows
// tests can change a display mode under Wine and back. The modes live as long as this client
// stays connected; it prints "ready" once they exist and then waits to be killed.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

struct Size {
  unsigned width;
  unsigned height;
};

constexpr Size kExtraModes[] = {{1280, 720}, {1024, 768}};
constexpr unsigned kRefreshHz = 60;

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "cannot open the X display\n");
    return 1;
  }
  const Window root = DefaultRootWindow(display);
  XRRScreenResources* resources = XRRGetScreenResources(display, root);
  if (!resources || resources->noutput == 0) {
    std::fprintf(stderr, "the X screen has no RandR output\n");
    return 1;
  }
  const RROutput output = resources->outputs[0];
  for (const auto& size : kExtraModes) {
    std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
    XRRModeInfo info{};
    info.width = size.width;
    info.height = size.height;
    info.hTotal = size.width;
    info.vTotal = size.height;
    info.dotClock = static_cast<unsigned long>(size.width) * size.height * kRefreshHz;
    info.name = name.data();
    info.nameLength = static_cast<unsigned>(name.size());
    const RRMode mode = XRRCreateMode(display, root, &info);
    XRRAddOutputMode(display, output, mode);
  }
  XSync(display, False);
  XRRFreeScreenResources(resources);
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) pause();
}

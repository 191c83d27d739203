// The active outputs of the X display: connected outputs that drive a CRTC, in the order of the
// screen resources, with their desktop rectangle, physical size and EDID.
//
// Each listing opens its own connection and closes it again. Xlib reports protocol errors
// (an output unplugged while it is being read) to a process-wide handler whose default ends the
// process, so a listing installs a quiet one for its duration; listings are serialised, and
// the previous handler is put back afterwards.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/displays/internal/backends.h"

namespace irvos::displays::internal {
namespace {

// At most this many bytes of an EDID property are read (base block and three extensions).
constexpr long kEdidReadLongs = 128;

int ignore_protocol_error(::Display*, XErrorEvent*) { return 0; }

class QuietErrors {
public:
    QuietErrors() : previous_(XSetErrorHandler(&ignore_protocol_error)) {}
    ~QuietErrors() { XSetErrorHandler(previous_); }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    XErrorHandler previous_;
};

struct XCloser {
    void operator()(::Display* display) const { XCloseDisplay(display); }
};
struct ResourcesFree {
    void operator()(XRRScreenResources* resources) const { XRRFreeScreenResources(resources); }
};
struct OutputFree {
    void operator()(XRROutputInfo* info) const { XRRFreeOutputInfo(info); }
};
struct CrtcFree {
    void operator()(XRRCrtcInfo* info) const { XRRFreeCrtcInfo(info); }
};
struct XFreer {
    void operator()(unsigned char* data) const { XFree(data); }
};

// The EDID property of an output; empty when it has none.
std::vector<std::uint8_t> edid_of(::Display* x, RROutput output, Atom edid) {
    if (edid == None) {
        return {};
    }
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* raw = nullptr;
    const int status = XRRGetOutputProperty(x, output, edid, 0, kEdidReadLongs, False, False, AnyPropertyType, &type,
                                            &format, &items, &after, &raw);
    const std::unique_ptr<unsigned char, XFreer> data(raw);
    if (status != Success || data == nullptr || format != 8) {
        return {};
    }
    return std::vector<std::uint8_t>(data.get(), data.get() + items);
}

}  // namespace

Listing list_from_xrandr() {
    static std::mutex serialised;
    const std::lock_guard lock(serialised);
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') {
        return Listing{{}, "no X display: DISPLAY is not set"};
    }
    const QuietErrors quiet;
    const std::unique_ptr<::Display, XCloser> x(XOpenDisplay(name));
    if (x == nullptr) {
        return Listing{{}, std::string("cannot open the X display \"") + name + "\""};
    }
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XRRQueryExtension(x.get(), &event_base, &error_base) || !XRRQueryVersion(x.get(), &major, &minor) ||
        (major == 1 && minor < 3) || major < 1) {
        return Listing{{}, std::string("the X display \"") + name + "\" lacks RandR 1.3"};
    }
    const Window root = DefaultRootWindow(x.get());
    const std::unique_ptr<XRRScreenResources, ResourcesFree> resources(XRRGetScreenResourcesCurrent(x.get(), root));
    if (resources == nullptr) {
        return Listing{{}, std::string("the X display \"") + name + "\" gave no screen resources"};
    }
    const RROutput primary = XRRGetOutputPrimary(x.get(), root);
    const Atom edid = XInternAtom(x.get(), RR_PROPERTY_RANDR_EDID, True);

    Listing listing;
    std::vector<Monitor> monitors;
    for (int i = 0; i < resources->noutput; ++i) {
        const RROutput output = resources->outputs[i];
        const std::unique_ptr<XRROutputInfo, OutputFree> info(XRRGetOutputInfo(x.get(), resources.get(), output));
        if (info == nullptr || info->connection != RR_Connected || info->crtc == None) {
            continue;
        }
        const std::unique_ptr<XRRCrtcInfo, CrtcFree> crtc(XRRGetCrtcInfo(x.get(), resources.get(), info->crtc));
        if (crtc == nullptr) {
            continue;
        }
        Display display;
        display.output.assign(info->name, static_cast<std::size_t>(info->nameLen));
        monitors.push_back(Monitor{display.output, edid_of(x.get(), output, edid)});
        display.x = crtc->x;
        display.y = crtc->y;
        display.width = crtc->width;
        display.height = crtc->height;
        display.width_mm = static_cast<double>(info->mm_width);
        display.height_mm = static_cast<double>(info->mm_height);
        if (display.width_mm <= 0 || display.height_mm <= 0) {
            // The output tells no size (virtual servers, monitors without EDID): take the X
            // screen's millimetres per pixel, as the server was configured.
            const int screen = DefaultScreen(x.get());
            display.width_mm = display.width * DisplayWidthMM(x.get(), screen) / DisplayWidth(x.get(), screen);
            display.height_mm = display.height * DisplayHeightMM(x.get(), screen) / DisplayHeight(x.get(), screen);
        }
        display.primary = output == primary;
        listing.displays.push_back(std::move(display));
    }
    const std::vector<std::uint32_t> ids = ids_for(monitors);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        listing.displays[i].id = ids[i];
    }
    // Without a primary output set, the main display is the one at the desktop's origin (the
    // first listed when none is there), as there always is one while any display is active.
    bool has_primary = false;
    for (const Display& display : listing.displays) {
        has_primary = has_primary || display.primary;
    }
    if (!has_primary && !listing.displays.empty()) {
        Display* main = &listing.displays.front();
        for (Display& display : listing.displays) {
            if (display.x == 0 && display.y == 0) {
                main = &display;
                break;
            }
        }
        main->primary = true;
    }
    return listing;
}

}  // namespace irvos::displays::internal

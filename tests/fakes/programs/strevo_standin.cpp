// A stand-in for the receiver program, installed by tests as "strevo" and "strevo2".
// Arguments: address port block-name parent-pid config-number.
// It opens the frame exchange block and plays the receiver's side of every flag: ready signal,
// first frame left unpublished, slots in turn, recording and replay answers, pause and step, the
// end-of-replay marker, the stop answer, and leaving when the parent process is gone.
//
// Environment:
//   ZORV_STANDIN_LOG          file to append what it saw (arguments, flags at start, how it ended)
//   ZORV_STANDIN_FAULTS       comma list: never-ready, exit-before-ready (opens the block and
//                             ends at once, as a receiver whose stream cannot open), no-stop-answer
//                             (stays, unanswering, until the block is released), refuse-recording,
//                             bad-header, no-capture-answer (recording requests while running stay
//                             unanswered)
//   ZORV_STANDIN_PERIOD_MS    milliseconds between frames (default 20)
//   ZORV_STANDIN_FRAMES       recorded frames of a replay before the end marker (default 3)
//   ZORV_STANDIN_LIFETIME_MS  leave after this long in any case (default 60000)
//   ZORV_STANDIN_SILENT_AFTER frames after which it stops sending (it still answers the stop)
//   ZORV_STANDIN_SCENE        a scene script: depth frames of that scene instead of the counting
//                             pattern, the scene's time being the milliseconds since the first
//                             frame. Entries separated by ';', each a kind and key=value pairs:
//                               camera z= ax= ay= az=            mounting (default z=-2500)
//                               person x= y= height= facing=
//                               walker x0= y0= x1= y1= speed= start= height=
//                               box x= y= width= depth= bottom= top= turn=
//   ZORV_STANDIN_RANGE        near,far: distances in mm of raw values 0 and 65534 of a scene
//                             (default 0 and the second range's far end)
//   ZORV_STANDIN_LENS         the lens of a scene as 17 comma-separated numbers: focal length,
//                             fields of view, ellipticity, 8 distortion and 5 shading
//                             coefficients (default: the library's default lens)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/scene.h"
#include "map_data.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/shared_memory.h"

using namespace zorv;

namespace {

FILE* logFile = nullptr;

void Log(const char* format, const std::string& text) {
    if (logFile == nullptr) return;
    std::fprintf(logFile, format, text.c_str());
    std::fflush(logFile);
}

long EnvNumber(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::strtol(v, nullptr, 10) : fallback;
}

bool HasFault(const char* fault) {
    const char* v = std::getenv("ZORV_STANDIN_FAULTS");
    if (v == nullptr) return false;
    std::string list = std::string(",") + v + ",";
    return list.find(std::string(",") + fault + ",") != std::string::npos;
}

// Whether the library still holds the block under its name.
bool BlockNameExists(const std::string& name) {
    int fd = -1;
    std::size_t size = 0;
    if (!platform::OpenSharedMemoryAnySize(name, &fd, &size)) return false;
    platform::CloseSharedMemory(fd);
    return true;
}

// A scripted scene, rendered as the camera of the configured size sees it.
struct SceneSource {
    test::Scene scene;
    std::unique_ptr<test::SceneRenderer> renderer;
    std::vector<std::uint16_t> pixels;
    int minDistance = 0;
    int maxDistance = 0;
};

// The key=value pairs of one script entry.
std::map<std::string, float> EntryFields(std::istringstream& in) {
    std::map<std::string, float> fields;
    for (std::string pair; in >> pair;) {
        const std::size_t eq = pair.find('=');
        if (eq != std::string::npos)
            fields[pair.substr(0, eq)] = std::strtof(pair.c_str() + eq + 1, nullptr);
    }
    return fields;
}

std::unique_ptr<SceneSource> SceneFromEnvironment(int width, int height) {
    const char* script = std::getenv("ZORV_STANDIN_SCENE");
    if (script == nullptr) return nullptr;
    auto source = std::make_unique<SceneSource>();
    test::SceneCamera camera;
    camera.width = width;
    camera.height = height;
    if (const char* range = std::getenv("ZORV_STANDIN_RANGE"))
        std::sscanf(range, "%d,%f", &camera.minDistance, &camera.maxDistance);
    if (const char* text = std::getenv("ZORV_STANDIN_LENS")) {
        double v[17] = {};
        std::istringstream in(text);
        for (double& x : v) {
            in >> x;
            in.ignore(1);
        }
        LensParameters& lens = camera.lens;
        lens = LensParameters{static_cast<float>(v[0]),
                              static_cast<float>(v[1]),
                              static_cast<float>(v[2]),
                              static_cast<float>(v[3]),
                              {},
                              {}};
        for (int i = 0; i < 8; ++i) lens.DistCoeff[i] = v[4 + i];
        for (int i = 0; i < 5; ++i) lens.ShadingCoeff[i] = v[12 + i];
    }

    std::istringstream entries(script);
    for (std::string entry; std::getline(entries, entry, ';');) {
        std::istringstream in(entry);
        std::string kind;
        in >> kind;
        const std::map<std::string, float> f = EntryFields(in);
        auto get = [&f](const char* key, float fallback) {
            const auto it = f.find(key);
            return it == f.end() ? fallback : it->second;
        };
        if (kind == "camera") {
            camera.pose.z = get("z", -2500.0f);
            camera.pose.angleX = get("ax", 0.0f);
            camera.pose.angleY = get("ay", 0.0f);
            camera.pose.angleZ = get("az", 0.0f);
        } else if (kind == "person") {
            test::Person p;
            p.x = get("x", 0.0f);
            p.y = get("y", 0.0f);
            p.height = get("height", 1700.0f);
            p.facing = get("facing", 0.0f);
            source->scene.people.push_back(p);
        } else if (kind == "walker") {
            test::Person p;
            p.height = get("height", 1700.0f);
            source->scene.walkers.push_back(test::WalkLine(
                p, get("x0", 0.0f), get("y0", 0.0f), get("x1", 0.0f), get("y1", 0.0f),
                get("speed", 1000.0f), static_cast<std::uint64_t>(get("start", 0.0f))));
        } else if (kind == "box") {
            source->scene.boxes.push_back(test::Box{
                get("x", 0.0f), get("y", 0.0f), get("width", 400.0f), get("depth", 400.0f),
                get("bottom", 0.0f), get("top", 1000.0f), get("turn", 0.0f)});
        }
    }
    source->minDistance = camera.minDistance;
    source->maxDistance = static_cast<int>(camera.maxDistance + 0.5f);
    source->renderer = std::make_unique<test::SceneRenderer>(camera);
    source->pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    return source;
}

struct Layout {
    int width, height;
    int count;
    std::uint8_t kind1, kind2;
};

// Image sizes and kinds from the configuration number (pixel mode x 10 + camera mode).
Layout LayoutFor(int config) {
    static const int sizes[][2] = {{640, 480}, {320, 240}, {160, 120}, {80, 60},
                                   {64, 48},   {40, 30},   {32, 24}};
    static const int modes[][3] = {{1, 0, 0}, {1, 1, 0}, {1, 2, 0}, {1, 3, 0}, {2, 0, 2},
                                   {2, 0, 3}, {2, 0, 1}, {2, 2, 3}, {2, 2, 1}, {2, 3, 1}};
    int pixel = config / 10;
    int mode = config % 10;
    if (pixel < 0 || pixel > 6) pixel = 1;
    if (mode < 0 || mode > 9) mode = 0;
    return {sizes[pixel][0], sizes[pixel][1], modes[mode][0],
            static_cast<std::uint8_t>(modes[mode][1]), static_cast<std::uint8_t>(modes[mode][2])};
}

// Pixel i of frame f: depth-like images carry (f * 1000 + i) % 65535; infrared carries a 12-bit
// value with the four high bits of the first byte set, which the library must drop.
void FillImage(std::uint8_t* area, int length, std::uint8_t kind, std::int32_t f) {
    for (int i = 0; i < length; ++i) {
        std::uint16_t v;
        if (kind == ImageKindIr)
            v = static_cast<std::uint16_t>(0xA000 | ((f + i) & 0x0FFF));
        else
            v = static_cast<std::uint16_t>((static_cast<long>(f) * 1000 + i) % 65535);
        area[2 * i] = static_cast<std::uint8_t>(v >> 8);
        area[2 * i + 1] = static_cast<std::uint8_t>(v & 0xFF);
    }
}

class Writer {
  public:
    Writer(MapData* map, Layout layout, bool badHeader)
        : map_(map), layout_(layout), badHeader_(badHeader) {}

    // Writes frame f completely into the next slot, then publishes it (or -1 when asked).
    // A scene frame brings its own depth pixels and distance range.
    void Frame(std::int32_t f, bool publish, int distanceMode, const std::uint16_t* depth = nullptr,
               int minDistance = 500, int maxDistance = -1) {
        MapSlot& slot = map_->slots[next_];
        RawHeader h{};
        h.width1 = layout_.width;
        h.height1 = layout_.height;
        h.pixel1 = 2;
        h.cameraMode1 = layout_.kind1;
        h.frameNumber = f;
        h.outputMode = static_cast<std::uint8_t>(layout_.count);
        h.ts = TimeStamp{2026,
                         1,
                         5,
                         12,
                         10,
                         static_cast<std::uint16_t>((f / 60000) % 60),
                         static_cast<std::uint16_t>((f / 1000) % 60),
                         static_cast<std::uint16_t>(f % 1000)};
        h.distanceMode = distanceMode;
        h.dataSize1 = layout_.width * layout_.height * 2;
        h.maxDistance = maxDistance >= 0 ? maxDistance : 500 + (distanceMode + 1) * 3331;
        h.minDistance = minDistance;
        if (layout_.count == 2) {
            h.width2 = layout_.width;
            h.height2 = layout_.height;
            h.pixel2 = 2;
            h.cameraMode2 = layout_.kind2;
            h.dataSize2 = h.dataSize1;
        }
        if (badHeader_) {
            h.width1 = 4096;
            h.height1 = 4096;
            h.width2 = -5;
            h.height2 = 100000;
        }
        const int length = layout_.width * layout_.height;
        if (depth != nullptr)
            for (int i = 0; i < length; ++i) {
                slot.image1[2 * i] = static_cast<std::uint8_t>(depth[i] >> 8);
                slot.image1[2 * i + 1] = static_cast<std::uint8_t>(depth[i] & 0xFF);
            }
        else
            FillImage(slot.image1, length, layout_.kind1, f);
        if (layout_.count == 2) FillImage(slot.image2, length, layout_.kind2, f);
        std::memcpy(&slot.header, &h, sizeof h);
        MapStore(map_->latest, publish ? next_ : LatestUnpublished);
        next_ = (next_ + 1) % MapSlotCount;
    }

    // The last slot of a replay: frame number -2, a zero time stamp, every image byte 0xFF.
    void EndMarker() {
        MapSlot& slot = map_->slots[next_];
        RawHeader h{};
        h.width1 = layout_.width;
        h.height1 = layout_.height;
        h.pixel1 = 2;
        h.cameraMode1 = layout_.kind1;
        h.frameNumber = EndOfReplayFrameNumber;
        h.outputMode = static_cast<std::uint8_t>(layout_.count);
        h.dataSize1 = layout_.width * layout_.height * 2;
        if (layout_.count == 2) {
            h.width2 = layout_.width;
            h.height2 = layout_.height;
            h.pixel2 = 2;
            h.cameraMode2 = layout_.kind2;
            h.dataSize2 = h.dataSize1;
        }
        std::memset(slot.image1, 0xFF, sizeof slot.image1);
        std::memset(slot.image2, 0xFF, sizeof slot.image2);
        std::memcpy(&slot.header, &h, sizeof h);
        MapStore(map_->latest, next_);
        next_ = (next_ + 1) % MapSlotCount;
    }

  private:
    MapData* map_;
    Layout layout_;
    bool badHeader_;
    int next_ = 0;
};

int Run(int argc, char** argv) {
    if (const char* path = std::getenv("ZORV_STANDIN_LOG")) logFile = std::fopen(path, "a");
    Log("argc=%s\n", std::to_string(argc));
    for (int i = 0; i < argc; ++i) Log("arg=%s\n", argv[i]);
    if (argc < 5) return 0;

    const std::string name = argv[3];
    const int parent = static_cast<int>(std::strtol(argv[4], nullptr, 10));
    const int config = argc > 5 ? static_cast<int>(std::strtol(argv[5], nullptr, 10)) : 10;

    int fd = -1;
    if (!platform::OpenSharedMemory(name, sizeof(MapData), &fd)) {
        Log("exit %s\n", "no-block");
        return 0;
    }
    auto* map = static_cast<MapData*>(platform::MapSharedMemory(fd, sizeof(MapData)));
    platform::CloseSharedMemory(fd);
    if (map == nullptr) return 0;

    char start[160];
    std::snprintf(start, sizeof start, "latest=%d stop=%d capture=%d boot=%d pause=%d large=%d",
                  MapLoad(map->latest), MapLoad(map->stopFlag), MapLoad(map->captureFlag),
                  MapLoad(map->bootFlag), MapLoad(map->pauseFlag), map->largeLayout);
    Log("start %s\n", start);
    Log("path=%s\n", std::string(map->capturePath, strnlen(map->capturePath, MapCapturePathSize)));
    if (HasFault("exit-before-ready")) {
        Log("exit %s\n", "before-ready");
        return 1;
    }

    const bool neverReady = HasFault("never-ready");
    const bool noStopAnswer = HasFault("no-stop-answer");
    const bool refuseRecording = HasFault("refuse-recording");
    const bool noCaptureAnswer = HasFault("no-capture-answer");
    const long period = EnvNumber("ZORV_STANDIN_PERIOD_MS", 20);
    const long replayFrames = EnvNumber("ZORV_STANDIN_FRAMES", 3);
    const long lifetime = EnvNumber("ZORV_STANDIN_LIFETIME_MS", 60000);

    const long silentAfter = EnvNumber("ZORV_STANDIN_SILENT_AFTER", -1);

    platform::ProcessWatch watch(parent);
    const Layout layout = LayoutFor(config);
    Writer writer(map, layout, HasFault("bad-header"));
    std::unique_ptr<SceneSource> scene = SceneFromEnvironment(layout.width, layout.height);
    std::uint64_t sceneStart = 0;

    const std::uint8_t request = MapLoad(map->captureFlag);
    const bool replay = request == CaptureReplay;
    const bool stepMode = replay && MapLoad(map->pauseFlag) == 1;
    if (request == CaptureStart)
        MapStore(map->captureFlag, refuseRecording ? CaptureIdle : CaptureRecording);
    if (replay) MapStore(map->captureFlag, CaptureReplaying);
    if (!neverReady) MapStore(map->bootFlag, 1);

    const std::uint64_t begin = platform::TickMs();
    std::uint64_t lastFrame = 0;
    std::int32_t frame = 0;
    long replayed = 0;
    bool ended = false;
    const char* how = "lifetime";
    while (platform::TickMs() - begin < static_cast<std::uint64_t>(lifetime)) {
        if (!watch.Alive()) {
            how = "parent-gone";
            break;
        }
        if (MapLoad(map->stopFlag) == StopRequested) {
            if (MapLoad(map->captureFlag) == CaptureRecording) MapStore(map->captureFlag, 0);
            if (noStopAnswer) {
                // Stuck but alive: it stays, unanswering, until the library has given up and
                // released the block.
                if (BlockNameExists(name)) {
                    platform::SleepMs(2);
                    continue;
                }
                how = "stop-unanswered";
                break;
            }
            MapStore(map->stopFlag, StopDone);
            how = "stop-answered";
            break;
        }
        // Recording requests while running.
        const std::uint8_t flag = MapLoad(map->captureFlag);
        if (flag == CaptureStart && !noCaptureAnswer) {
            Log("record %s\n",
                std::string(map->capturePath, strnlen(map->capturePath, MapCapturePathSize)));
            MapStore(map->captureFlag, refuseRecording ? CaptureIdle : CaptureRecording);
        }
        if (flag == CaptureStop && !noCaptureAnswer) MapStore(map->captureFlag, CaptureIdle);

        const std::uint64_t now = platform::TickMs();
        if (!neverReady && now - lastFrame >= static_cast<std::uint64_t>(period)) {
            if (!replay && silentAfter >= 0 && frame > silentAfter) {
                // Silent: no more frames.
            } else if (!replay && scene) {
                if (frame == 0) sceneStart = now;
                scene->renderer->RenderRaw(scene->scene, now - sceneStart, scene->pixels.data());
                writer.Frame(frame, frame != 0, 1, scene->pixels.data(), scene->minDistance,
                             scene->maxDistance);
                frame = frame == 2147483647 ? 0 : frame + 1;
                lastFrame = now;
            } else if (!replay) {
                writer.Frame(frame, frame != 0, 1);
                frame = frame == 2147483647 ? 0 : frame + 1;
                lastFrame = now;
            } else if (!ended && MapLoad(map->pauseFlag) == 0) {
                if (replayed < replayFrames) {
                    // Recorded frames carry their own numbers and a distance mode that changes.
                    writer.Frame(static_cast<std::int32_t>(100 + replayed), true,
                                 static_cast<int>(replayed % 4));
                    ++replayed;
                } else {
                    writer.EndMarker();
                    ended = true;
                }
                if (stepMode) MapStore(map->pauseFlag, 1);
                lastFrame = now;
            }
        }
        platform::SleepMs(2);
    }
    Log("exit %s\n", how);
    platform::UnmapSharedMemory(map, sizeof(MapData));
    if (logFile != nullptr) std::fclose(logFile);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return Run(argc, argv);
}

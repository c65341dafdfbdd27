/*
 * Links the camera command object to an RTSP stream and stores the pictures it delivers, for both
 * camera generations. SensorCore points the command's run and stop delegates at an RtspIf that it
 * creates on the first run, and records disconnects in an event-flag word under sensorLock_. Each
 * generation's TOFSensor is a function-static singleton. It subscribes to its generation's picture
 * event and writes each picture into its distance data. It also copies command changes (data type,
 * output mode, distance mode) into atomics or the static coefficient.
 */
#include "tof_sensor.h"

#include <exception>

#include "debug_trace.h"

namespace zorv::receiver {

namespace {

// Coef of each distance mode: the range multiplier.
std::int32_t CoefOf(Commands::DistanceMode mode) {
    switch (mode) {
        case Commands::DistanceMode::_2T:
            return 2;
        case Commands::DistanceMode::_4T:
            return 4;
        case Commands::DistanceMode::_3T:
            return 3;
        // Any other mode gives 1.
        default:
            return 1;
    }
}

}  // namespace

// ---- shared ---------------------------------------------------------------------------

SensorCore::SensorCore(Generation generation) : Cmd("", generation) {
    // The delegates capture this, so they must not run after the sensor is gone.
    Cmd.RunDelegate = [this](const std::string& ip, std::uint16_t port) {
        return RtspRun(ip, port);
    };
    Cmd.StopDelegate = [this] { return RtspStop(); };
}

void SensorCore::Shutdown() {
    // Stop joins the receive thread before the RtspIf is freed, so no picture callback outlives
    // it.
    if (rtsp_) rtsp_->Stop();
    rtsp_.reset();
}

void SensorCore::Dropped(const char* what) {
    TraceF("picture dropped: %s", what);
}

SensorCore::Result SensorCore::RtspRun(const std::string& ip, std::uint16_t port) {
    try {
        // A live thread is left alone; a finished RtspIf is reused with the new address and the
        // port stored unrounded, and it keeps its subscriptions.
        if (rtsp_ && rtsp_->EnabledThread()) return Result::AlreadyConnected;
        if (rtsp_) {
            rtsp_->IPAddress(ip);
            rtsp_->ReceivePort(port);
        } else {
            rtsp_ = std::make_unique<RtspIf>(ip, port, RtspTimeoutMs, Cmd.Gen());
            // Subscriptions are added only when the RtspIf is created, so each handler is
            // registered once.
            Subscribe(*rtsp_);
            rtsp_->DisconnectedEvent.Add([this](DisconnectCause c) { DisconnectedRTSP(c); });
        }
        // Run waits until the thread has opened the stream or given up, so an open failure is
        // reported only through DisconnectedRTSP.
        rtsp_->Run();  // its result tells only whether a thread was started
        return Result::OK;
    } catch (const std::exception& e) {
        TraceF("stream start failed: %s", e.what());
        return Result::OtherError;
    }
}

SensorCore::Result SensorCore::RtspStop() {
    if (rtsp_) rtsp_->Stop();
    return Result::OK;
}

void SensorCore::DisconnectedRTSP(DisconnectCause code) {
    std::lock_guard<std::mutex> lock(sensorLock_);
    // A User disconnect while the command reports running sets no flag; an open error, or any
    // disconnect while not running, sets Disconnected.
    if (!Cmd.IsRunning() || code != DisconnectCause::User) eventFlag_ |= Disconnected;
    TraceF("stream ended (cause %d)", static_cast<int>(code));
}

std::uint16_t SensorCore::EventFlag() {
    std::lock_guard<std::mutex> lock(sensorLock_);
    return eventFlag_;
}

bool SensorCore::GetEventFlag(TOFSensorEventFlags flag) {
    std::lock_guard<std::mutex> lock(sensorLock_);
    // None only asks whether any bit is set and clears nothing.
    if (flag == None) return eventFlag_ != None;
    bool any = (eventFlag_ & flag) != 0;
    // Tests and clears the asked bits: with A|B set and flag A, it returns true and leaves B.
    eventFlag_ = static_cast<std::uint16_t>(eventFlag_ & ~flag);
    return any;
}

// ---- second generation ----------------------------------------------------------------

namespace gen2 {

TOFSensor::TOFSensor()
    : SensorCore(Generation::Type2),
      Depth1(DataTypeDepth, OutputModeSingle),
      Depth2(DataTypeDepth, OutputModeDual),
      Ir1(DataTypeIr, OutputModeSingle),
      Ir2(DataTypeIr, OutputModeDual) {
    // The start-up picture: all 255 (a header the main loop rejects).
    const std::vector<std::uint8_t> blank(481 * 640, 255);
    Depth1.SetDistanceData(blank, static_cast<std::int32_t>(blank.size()));
    Depth2.SetDistanceData(blank, static_cast<std::int32_t>(blank.size()));
    // Mirrored into atomics because ReceiveData reads OpMode on the receive thread.
    Cmd.ChangedDataType1.Add([this](Command&, DataType t) { DistanceDataType1.store(t); });
    Cmd.ChangedDataType2.Add([this](Command&, DataType t) { DistanceDataType2.store(t); });
    Cmd.ChangedOutputMode.Add([this](Command&, OutputMode m) { OpMode.store(m); });
    Cmd.ChangedDistanceMode.Add(
        [](Command&, Commands::DistanceMode m) { DistanceData::Coef.store(CoefOf(m)); });
}

TOFSensor::~TOFSensor() {
    Shutdown();
}

TOFSensor& TOFSensor::getInstance() {
    static TOFSensor instance;
    return instance;
}

void TOFSensor::Subscribe(RtspIf& rtsp) {
    rtsp.ReceivedEvent.Add([this](const std::vector<std::uint8_t>& d) { ReceiveData(d); });
}

void TOFSensor::ReceiveData(const std::vector<std::uint8_t>& data) {
    // While FrameUpdateFlag is false, pictures are dropped without taking the lock.
    if (!FrameUpdateFlag) return;
    StoreLocked([&] {
        auto length = static_cast<std::int32_t>(data.size());
        Data1().SetDistanceData(data, length);
        // In dual output mode both Data1() and Data2() get the same picture.
        if (OpMode.load() == OutputModeDual) Data2().SetDistanceData(data, length);
    });
}

}  // namespace gen2

// ---- first generation -----------------------------------------------------------------

namespace gen1 {

TOFSensor::TOFSensor() : SensorCore(Generation::Type1), Depth(DataTypeDepth), Ir(DataTypeIr) {
    // Only Depth is primed here: 640 x 480 values of 65535.
    const std::vector<std::uint16_t> blank(640 * 480, 65535);
    Depth.SetDistanceData(blank, static_cast<std::int32_t>(blank.size()));
    Cmd.ChangedDataType.Add([this](Command&, DataType t) { DistanceDataType.store(t); });
    Cmd.ChangedDistanceMode.Add(
        [](Command&, Commands::DistanceMode m) { DistanceData::Coef.store(CoefOf(m)); });
}

TOFSensor::~TOFSensor() {
    Shutdown();
}

TOFSensor& TOFSensor::getInstance() {
    static TOFSensor instance;
    return instance;
}

void TOFSensor::Subscribe(RtspIf& rtsp) {
    rtsp.ReceivedValuesEvent.Add([this](const std::vector<std::uint16_t>& d) { ReceiveData(d); });
}

void TOFSensor::ReceiveData(const std::vector<std::uint16_t>& data) {
    // There is no update-flag check here, so every picture is stored.
    StoreLocked([&] { Data().SetDistanceData(data, static_cast<std::int32_t>(data.size())); });
}

}  // namespace gen1
}  // namespace zorv::receiver

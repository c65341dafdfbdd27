// The process-wide sensor: it owns the camera's command object and the RTSP client, stores
// every decoded picture into its image buffers under the sensor lock, raises the frame flag,
// and follows the camera's data types, output mode and distance mode through the command
// object's change events.
//
// Threads: the main thread issues every camera command (so the change handlers, RtspRun and
// RtspStop run on it) and copies the buffers out while it holds SensorLock(); the RTSP
// client's receive thread runs ReceiveData and DisconnectedRTSP. Lock order: the sensor
// lock before the frame buffer lock.
//
// getInstance() returns the one sensor of the process, built on first use; tests build
// their own instances.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "command.h"
#include "distance_data.h"
#include "rtsp_if.h"

namespace zorv::receiver {

enum TOFSensorEventFlags : std::uint16_t {
    None = 0,
    Received = 1,
    Connected = 2,
    Disconnected = 4,
};

// What both generations' sensors share: the command object, the sensor lock, the event
// flags and the RTSP client with its start and stop.
class SensorCore {
  public:
    using Result = Commands::Result;
    static constexpr std::uint16_t RtspTimeoutMs = 800;

    SensorCore(const SensorCore&) = delete;
    SensorCore& operator=(const SensorCore&) = delete;

    // The sensor lock: held for a whole picture store and by the main loop while it copies
    // the buffers.
    std::mutex& SensorLock() { return sensorLock_; }

    Command Cmd;

    // Receive thread: the stream's end.
    void DisconnectedRTSP(DisconnectCause code);

    // The command object's run and stop delegates.
    Result RtspRun(const std::string& ip, std::uint16_t port);
    Result RtspStop();

    std::uint16_t EventFlag();
    bool GetEventFlag(TOFSensorEventFlags flag);

    // The RTSP client, once the stream has first been started (else nullptr).
    RtspIf* Rtsp() { return rtsp_.get(); }

  protected:
    explicit SensorCore(Generation generation);
    ~SensorCore() = default;
    // Subscribes the generation's picture handler to a new client.
    virtual void Subscribe(RtspIf& rtsp) = 0;
    // Stops and drops the client; the derived sensor calls it before its buffers go.
    void Shutdown();
    // Runs a picture store under the sensor lock: Received when it succeeds; a failure
    // goes to the debug trace and the picture is dropped.
    template <class Store>
    void StoreLocked(Store&& store) {
        std::lock_guard<std::mutex> lock(sensorLock_);
        try {
            store();
            eventFlag_ |= Received;
        } catch (const std::exception& e) {
            Dropped(e.what());
        }
    }
    void Dropped(const char* what);

    std::mutex sensorLock_;

  private:
    std::uint16_t eventFlag_ = None;  // under the sensor lock
    std::unique_ptr<RtspIf> rtsp_;
};

namespace gen2 {

class TOFSensor final : public SensorCore {
  public:
    TOFSensor();
    ~TOFSensor();

    static TOFSensor& getInstance();

    DistanceData Depth1;
    DistanceData Depth2;
    DistanceData Ir1;
    DistanceData Ir2;
    DistanceData Header;

    std::atomic<DataType> DistanceDataType1{DataTypeDepth};
    std::atomic<DataType> DistanceDataType2{DataTypeIr};
    std::atomic<OutputMode> OpMode{OutputModeSingle};
    const bool FrameUpdateFlag = true;

    // Ir1 when image 1 is infrared, else Depth1 (likewise Data2 for image 2).
    DistanceData& Data1() { return DistanceDataType1.load() == DataTypeIr ? Ir1 : Depth1; }
    DistanceData& Data2() { return DistanceDataType2.load() == DataTypeIr ? Ir2 : Depth2; }

    // Receive thread: a decoded picture.
    void ReceiveData(const std::vector<std::uint8_t>& data);

  private:
    void Subscribe(RtspIf& rtsp) override;
};

}  // namespace gen2

namespace gen1 {

class TOFSensor final : public SensorCore {
  public:
    TOFSensor();
    ~TOFSensor();

    static TOFSensor& getInstance();

    DistanceData Depth;
    DistanceData Ir;

    std::atomic<DataType> DistanceDataType{DataTypeDepth};
    DownScaleMode DsMode = DownScaleMode1;

    DistanceData& Data() { return DistanceDataType.load() == DataTypeDepth ? Depth : Ir; }

    void ReceiveData(const std::vector<std::uint16_t>& data);

  private:
    void Subscribe(RtspIf& rtsp) override;
};

}  // namespace gen1
}  // namespace zorv::receiver

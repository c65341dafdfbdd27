#include "capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "debug_trace.h"
#include "platform/clock.h"
#include "platform/regular_file.h"
#include "receiver_context.h"

namespace zorv::receiver {
namespace {

constexpr std::uint64_t DayMs = 86400000;
// A record stamped before the base by less than this was taken after a clock was set back
// (the PC's clock corrected, the camera's clock reset) and is due at once; one stamped
// further back was taken after midnight.
constexpr std::uint64_t SetBackMs = DayMs / 2;
// Polls: the pause and the pacing sleep 1 ms; the pacing looks at the stop flag and the parent
// at least this often; the wait after the end marker sleeps this long.
constexpr std::uint32_t ReplayStepMs = 1;
constexpr std::uint32_t ReplayWatchMs = 30;

std::string CapturePath(const ReceiverContext& ctx) {
    return std::string(ctx.map.path, strnlen(ctx.map.path, MapCapturePathSize));
}

void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Whether every field of a time of day is within its range: the milliseconds of the day then
// lie within one day.
bool TimeOfDayValid(const TimeStamp& ts) {
    return ts.hour < 24 && ts.minute < 60 && ts.second < 60 && ts.msecond < 1000;
}

std::size_t Bytes(std::int32_t size) {
    return std::min(static_cast<std::size_t>(std::max(size, 0)), MapImageBytes);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Recording

namespace {

void CloseRecording(CaptureParam& c) {
    c.capturing = false;
    CloseFd(c.outFile);
}

// Replaces actedOn, the capture byte's value that the receiver has acted on, with answer. The
// library may have written a new request meanwhile: a stop request ends the recording and is
// answered 0; any other request stays for the next pass of the loop.
void AnswerCapture(ReceiverContext& ctx, std::uint8_t actedOn, std::uint8_t answer) {
    std::uint8_t& flag = ctx.map.current->captureFlag;
    std::uint8_t found = actedOn;
    if (MapCompareExchange(flag, found, answer) || found != CaptureStop) return;
    CloseRecording(ctx.capture);
    MapCompareExchange(flag, found, CaptureIdle);
}

int RefuseCapture(ReceiverContext& ctx, const char* why) {
    Trace(why);
    StopCapture(ctx, CaptureStart);
    return -1;
}

}  // namespace

int StartCapture(ReceiverContext& ctx) {
    CaptureParam& c = ctx.capture;
    if (c.capturing) {
        AnswerCapture(ctx, CaptureStart, CaptureRecording);
        return 0;
    }
    c.outFile = platform::OpenRegularFile(CapturePath(ctx), O_RDWR | O_APPEND, 0);
    if (c.outFile < 0) {
        return RefuseCapture(ctx, "capture file cannot be opened for reading and appending");
    }
    // The lock is held while the recording lasts, so that no other receiver appends to the file
    // and no camera creates it anew meanwhile: the cut below and after a failed write can only
    // remove bytes of this receiver's own, or of a recorder that has ended.
    if (const int error = platform::LockWholeFile(c.outFile); error != 0) {
        CloseFd(c.outFile);
        TraceF("capture file lock: %s", std::strerror(error));
        return RefuseCapture(ctx, error == EAGAIN || error == EACCES
                                      ? "capture file is being recorded by another receiver"
                                      : "capture file cannot be locked");
    }
    const std::size_t got = ReadCaptureBytes(c.outFile, &c.fileHeader, sizeof c.fileHeader);
    c.startTick = platform::TickMs();
    // Records after a short header would sit where readers look for the header's end.
    if (got < sizeof c.fileHeader || !HasCaptureMagic(c.fileHeader.magic)) {
        CloseFd(c.outFile);
        return RefuseCapture(ctx, "capture file has no whole header with the magic");
    }
    // A record cut short (a receiver killed while writing it) would make a replay read its
    // sizes across the new records, and a record header that a replay stops at (zeros that a
    // power cut left) would hide them: the file is cut back to its last whole record.
    struct stat st {};
    const std::int64_t whole =
        fstat(c.outFile, &st) == 0 ? CaptureWholeRecordsEnd(c.outFile, st.st_size) : -1;
    if (whole < 0 || (whole < st.st_size && ftruncate(c.outFile, whole) != 0)) {
        CloseFd(c.outFile);
        return RefuseCapture(ctx,
                             "capture file cannot be read or cut back to its last whole record");
    }
    if (whole < st.st_size)
        TraceF("capture file cut back by %lld bytes to its last whole record, which ends at %lld",
               static_cast<long long>(st.st_size - whole), static_cast<long long>(whole));
    c.capturing = true;
    c.segmentPending = true;
    AnswerCapture(ctx, CaptureStart, CaptureRecording);
    return 0;
}

int StopCapture(ReceiverContext& ctx, std::uint8_t actedOn) {
    CloseRecording(ctx.capture);
    AnswerCapture(ctx, actedOn, CaptureIdle);
    return 0;
}

void ExecuteCapture(ReceiverContext& ctx, const RawHeader& h, std::span<const std::uint8_t> image1,
                    std::span<const std::uint8_t> image2) {
    CaptureParam& c = ctx.capture;
    if (!c.capturing) return;
    CaptureFrameHeader& r = c.frameHeader;
    r = CaptureFrameHeader{};
    r.headerSize = sizeof(CaptureFrameHeader);
    r.frameNumber = h.frameNumber;
    r.outputMode = static_cast<std::int8_t>(h.outputMode);
    r.segmentStart = c.segmentPending ? 1 : 0;
    c.segmentPending = false;
    r.hasSettings = 1;
    r.distanceMode = static_cast<std::int8_t>(h.distanceMode);
    r.maxDistance = h.maxDistance;
    r.minDistance = h.minDistance;
    r.ts = h.ts;
    r.cameraMode1 = static_cast<std::int8_t>(h.cameraMode1);
    r.width1 = h.width1;
    r.height1 = h.height1;
    r.pixel1 = h.pixel1;
    r.dataSize1 = h.pixel1 * h.width1 * h.height1;
    if (h.outputMode == 2) {
        r.cameraMode2 = static_cast<std::int8_t>(h.cameraMode2);
        r.width2 = h.width2;
        r.height2 = h.height2;
        r.pixel2 = 2;
        r.dataSize2 = 2 * h.width2 * h.height2;
    }
    const std::size_t size1 = std::min(Bytes(r.dataSize1), image1.size());
    const std::size_t size2 = std::min(Bytes(r.dataSize2), image2.size());
    iovec parts[3] = {{&r, sizeof r},
                      {const_cast<std::uint8_t*>(image1.data()), size1},
                      {const_cast<std::uint8_t*>(image2.data()), size2}};
    const std::size_t whole = sizeof r + size1 + size2;
    ssize_t written;
    do {
        written = writev(c.outFile, parts, size2 != 0 ? 3 : 2);
    } while (written < 0 && errno == EINTR);
    c.lastTick = platform::TickMs();
    if (written == static_cast<ssize_t>(whole)) return;
    // A full disk or a size limit: what was written of this record goes, the recording ends.
    // The part written ends where the appending left the file offset; it is cut only while it
    // is still the file's end.
    TraceF("capture write failed (%zd of %zu bytes): recording stopped", written, whole);
    if (written > 0) {
        const off_t end = lseek(c.outFile, 0, SEEK_CUR);
        struct stat st {};
        if (end < written || fstat(c.outFile, &st) != 0 || st.st_size != end ||
            ftruncate(c.outFile, end - written) != 0)
            Trace("capture file could not be cut back");
    }
    StopCapture(ctx, CaptureRecording);
}

bool CaptureTimeUp(const CaptureParam& c) {
    const auto age = static_cast<std::int64_t>(c.lastTick - c.startTick);
    return age > std::int64_t{c.fileHeader.timeLimit} * 1000;
}

void CloseCaptureFile(CaptureParam& capture) {
    CloseRecording(capture);
    CloseFd(capture.inFile);
}

// ---------------------------------------------------------------------------------------------
// Replay

namespace {

enum class Step { Go, Stopped, Ended };

class Replay {
  public:
    explicit Replay(ReceiverContext& ctx) : ctx_(ctx), c_(ctx.capture), map_(ctx.map.current) {}

    void Run() {
        // The library sets the pause byte before the start in the step run mode; it is read
        // before the ready flag, after which readers and pauses write it.
        if (MapLoad(map_->pauseFlag) == 1) {
            stepMode_ = true;
            MapStore(map_->pauseFlag, std::uint8_t{0});
        }
        MapStore(map_->captureFlag, CaptureReplaying);
        MapStore(map_->bootFlag, std::uint8_t{1});

        Step s = Open();
        while (s == Step::Go) s = Play();
        CloseFd(c_.inFile);
        // The marker is held like a record: a stepped reader gets the last record first.
        if (s == Step::Stopped || !WaitWhilePaused()) return;
        PublishMarker();
        WaitForTheEnd();
    }

  private:
    // Whether the replay must end at once: a stop request or the library's end.
    bool MustEnd() { return ctx_.IsStopRequested() || !ctx_.IsParentPid(); }

    Step Open() {
        const std::string path = CapturePath(ctx_);
        c_.inFile = platform::OpenRegularFile(path, O_RDONLY, 0);
        if (c_.inFile < 0) {
            Trace("replay file cannot be opened");
            return Step::Ended;
        }
        if (ReadCaptureBytes(c_.inFile, &c_.fileHeader, sizeof c_.fileHeader) !=
                sizeof c_.fileHeader ||
            !HasCaptureMagic(c_.fileHeader.magic)) {
            Trace("replay file has no whole header with the magic");
            return Step::Ended;
        }
        return ReadHeader(current_);
    }

    // Reads the next record header that is to be published: records with a zero time stamp
    // and pictures without pixels are passed over with their images (a segment start they
    // carry goes to the next record). Ended at the end of the file, at a record that fails the
    // check and at a passed-over record whose images are cut off.
    Step ReadHeader(CaptureFrameHeader& h) {
        bool segmentStart = false;
        for (;;) {
            if (ReadCaptureBytes(c_.inFile, &h, sizeof h) != sizeof h) return Step::Ended;
            const CaptureRecordCheck check = CheckCaptureRecord(h, eightBit_);
            if (check == CaptureRecordCheck::Unusable) {
                TraceF("replay record %d unusable", h.frameNumber);
                return Step::Ended;
            }
            if (check == CaptureRecordCheck::Usable && !TimeStampIsZero(h.ts)) break;
            if (!ReadImages(h)) return Step::Ended;
            segmentStart = segmentStart || h.segmentStart != 0;
        }
        if (segmentStart) h.segmentStart = 1;
        return Step::Go;
    }

    bool ReadImages(const CaptureFrameHeader& h) {
        const auto size1 = static_cast<std::size_t>(h.dataSize1);
        const auto size2 = static_cast<std::size_t>(h.dataSize2);
        if (ReadCaptureBytes(c_.inFile, ctx_.tempbuf.data(), size1) != size1 ||
            ReadCaptureBytes(c_.inFile, ctx_.tempbuf2.data(), size2) != size2) {
            TraceF("replay record %d cut inside its images", h.frameNumber);
            return false;
        }
        return true;
    }

    void SetBase(const CaptureFrameHeader& h) {
        time_.baseTick = platform::TickMs();
        time_.baseTime = TimeStampToMillisecond(h.ts);
        baseTimeValid_ = TimeOfDayValid(h.ts);
        haveBase_ = true;
    }

    // Milliseconds from the base record to the next one as recorded: at most a day, and 0
    // when either time of day is out of range or the next record lies less than half a day
    // before the base.
    std::uint64_t RecordedDistance() {
        time_.nextTime = TimeStampToMillisecond(next_.ts);
        if (!baseTimeValid_ || !TimeOfDayValid(next_.ts)) return 0;
        if (time_.nextTime >= time_.baseTime) return time_.nextTime - time_.baseTime;
        if (time_.baseTime - time_.nextTime < SetBackMs) return 0;
        time_.nextTime += DayMs;  // past midnight
        return time_.nextTime - time_.baseTime;
    }

    Step Play() {
        if (MustEnd()) return Step::Stopped;
        if (MapLoad(map_->pauseFlag) == 1) {
            if (!WaitWhilePaused()) return Step::Stopped;
            SetBase(current_);
        }
        if (!ReadImages(current_)) return Step::Ended;
        Publish();

        if (ReadHeader(next_) != Step::Go) return Step::Ended;
        // A base whose time of day is out of range paces nothing: the next record published
        // takes its place, so one impossible stamp does not leave the rest of a segment unpaced.
        if (current_.segmentStart != 0 || !haveBase_ || !baseTimeValid_) SetBase(current_);
        time_.nowTick = platform::TickMs();
        if (next_.segmentStart == 0 && !WaitForNext()) return Step::Stopped;
        current_ = next_;
        return Step::Go;
    }

    // Holds the replay while the pause byte is 1. False when the replay must end.
    bool WaitWhilePaused() {
        for (;;) {
            if (MustEnd()) return false;
            if (MapLoad(map_->pauseFlag) == 0) return true;
            platform::SleepMs(ReplayStepMs);
        }
    }

    // Fills slot k from the current record and publishes it.
    void Publish() {
        const CaptureFrameHeader& r = current_;
        RawHeader& h = header_;
        h.frameNumber = r.frameNumber;
        h.outputMode = static_cast<std::uint8_t>(r.outputMode);
        h.ts = r.ts;
        h.maxDistance = r.maxDistance;
        h.minDistance = r.minDistance;
        h.distanceMode = r.distanceMode;
        h.width1 = r.width1;
        h.height1 = r.height1;
        h.cameraMode1 = static_cast<std::uint8_t>(r.cameraMode1);
        std::uint8_t* image1 = ctx_.map.SlotImage1(slot_);
        if (ctx_.generation == Generation::Type1) {
            h.pixel1 = r.pixel1;
            std::memcpy(ctx_.map.SlotHeader(slot_), &h, sizeof h);
            std::memcpy(image1, ctx_.tempbuf.data(), static_cast<std::size_t>(r.dataSize1));
        } else {
            h.pixel1 = 2;
            h.dataSize1 = r.dataSize1;
            h.width2 = r.width2;
            h.height2 = r.height2;
            h.cameraMode2 = static_cast<std::uint8_t>(r.cameraMode2);
            h.dataSize2 = r.dataSize2;
            h.pixel2 = 2;
            std::memcpy(ctx_.map.SlotHeader(slot_), &h, sizeof h);
            std::uint8_t* image2 = ctx_.map.SlotImage2(slot_);
            if (r.rawPixels == 0) {
                std::memcpy(image1, ctx_.tempbuf.data(), static_cast<std::size_t>(r.dataSize1));
                std::memcpy(image2, ctx_.tempbuf2.data(), static_cast<std::size_t>(r.dataSize2));
            } else {
                ConvertCapturePixels(ctx_.tempbuf.data(), CaptureImagePixels(r.width1, r.height1),
                                     r.cameraMode1, image1);
                if (r.outputMode == 2)
                    ConvertCapturePixels(ctx_.tempbuf2.data(),
                                         CaptureImagePixels(r.width2, r.height2), r.cameraMode2,
                                         image2);
            }
        }
        // In step mode the pause byte is set before the slot is named: a reader that sees the
        // slot and at once asks for the next one then never has its release overwritten.
        if (stepMode_) MapStore(map_->pauseFlag, std::uint8_t{1});
        MapStore(map_->latest, slot_);
        slot_ = (slot_ + 1) % MapSlotCount;
    }

    // Waits until the next record is due: its recorded distance from the base, measured from
    // the base's tick. False when the replay must end.
    bool WaitForNext() {
        const std::uint64_t due = RecordedDistance();
        const std::uint64_t spent = time_.nowTick - time_.baseTick;
        time_.wait = due >= spent ? due - spent : 0;
        std::uint64_t sinceWatch = 0;
        while (platform::TickMs() < time_.nowTick + time_.wait) {
            if (MapLoad(map_->stopFlag) == StopRequested || sinceWatch >= ReplayWatchMs) {
                if (MustEnd()) return false;
                sinceWatch = 0;
            }
            platform::SleepMs(ReplayStepMs);
            sinceWatch += ReplayStepMs;
        }
        return true;
    }

    // The last slot of a replay: the last published header with frame number -2 and a zero
    // time, both image areas all 0xFF.
    void PublishMarker() {
        header_.frameNumber = EndOfReplayFrameNumber;
        header_.ts = TimeStamp{};
        std::memcpy(ctx_.map.SlotHeader(slot_), &header_, sizeof header_);
        std::memset(ctx_.map.SlotImage1(slot_), 0xFF, MapImageBytes);
        if (std::uint8_t* image2 = ctx_.map.SlotImage2(slot_)) {
            if (ctx_.generation == Generation::Type2) std::memset(image2, 0xFF, MapImageBytes);
        }
        MapStore(map_->latest, slot_);
    }

    void WaitForTheEnd() {
        while (!MustEnd()) platform::SleepMs(ReplayWatchMs);
    }

    ReceiverContext& ctx_;
    CaptureParam& c_;
    MapData* map_;
    // strevo publishes stored bytes only: every record is checked as 16-bit.
    const bool eightBit_ = ctx_.generation == Generation::Type2;
    bool stepMode_ = false;
    bool haveBase_ = false;
    bool baseTimeValid_ = true;  // the base record's time of day is within its ranges
    int slot_ = 0;
    RawHeader header_{};
    CaptureFrameHeader current_{};
    CaptureFrameHeader next_{};
    ReplayTime time_;
};

}  // namespace

void ExecuteReplay(ReceiverContext& ctx) {
    Replay(ctx).Run();
}

}  // namespace zorv::receiver

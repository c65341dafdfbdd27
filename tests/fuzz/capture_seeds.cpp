// Seed files written with the capture file builder.
#include "fuzz/capture_seeds.h"

#include "fakes/capture_builder.h"

namespace zorv::test {

// Each seed is one builder's bytes under its name, one file per case.
std::vector<CaptureSeed> CaptureSeeds() {
    std::vector<CaptureSeed> seeds;
    auto add = [&](const std::string& name, CaptureFileBuilder& b) {
        seeds.push_back({name, b.Bytes()});
    };

    CaptureFileBuilder header;
    header.Header();
    add("header-only", header);

    CaptureFileBuilder first;
    first.Header();
    // Only the first record is marked as opening a segment.
    CaptureRecordFields a = OneImageRecord(1, 4, 3, 0);
    a.segmentStart = 1;
    first.Record(a).Record(OneImageRecord(2, 4, 3, 100)).Record(OneImageRecord(3, 4, 3, 200));
    add("one-image", first);

    CaptureFileBuilder two;
    CaptureHeaderFields h2;
    h2.cameraType = 2;
    two.Header(h2);
    CaptureRecordFields t = TwoImageRecord(10, 8, 6, 1, 0);
    t.segmentStart = 1;
    two.Record(t).Record(TwoImageRecord(11, 8, 6, 3, 33));
    // Every time stamp of record 12 is zero, so the replay skips it and goes on to 13.
    CaptureRecordFields zero = TwoImageRecord(12, 8, 6, 1);
    for (auto& v : zero.ts) v = 0;
    two.Record(zero).Record(TwoImageRecord(13, 8, 6, 2, 66));
    add("two-image-zero-stamp", two);

    CaptureFileBuilder raw;
    raw.Header(h2);
    CaptureRecordFields r = TwoImageRecord(20, 5, 4, 1, 0);
    // Raw 8-bit pixels: 5 x 4 images take 20 bytes each, one per pixel.
    r.rawPixels = 1;
    r.dataSize1 = 20;
    r.dataSize2 = 20;
    r.image1 = {0, 1, 2, 254, 255};
    r.image2 = {0, 1, 2, 254, 255};
    raw.Record(r);
    // The same record again, under a new frame number and with image mode 2.
    r.frameNumber = 21;
    r.cameraMode1 = 2;
    raw.Record(r);
    add("eight-bit", raw);

    // The largest images an 8-bit record may announce.
    CaptureFileBuilder full;
    full.Header(h2);
    CaptureRecordFields big = TwoImageRecord(30, 640, 480, 1, 0);
    big.rawPixels = 1;
    // 640 x 480 is 307200 bytes per image.
    big.dataSize1 = 640 * 480;
    big.dataSize2 = 640 * 480;
    full.Record(big);
    add("eight-bit-full", full);

    // The largest 16-bit image, with a record after it: a size just over the limit finds bytes
    // to read.
    CaptureFileBuilder largest;
    largest.Header().Record(OneImageRecord(40, 640, 480, 0)).Record(OneImageRecord(41, 4, 3, 1));
    add("largest-image", largest);

    CaptureFileBuilder segments;
    segments.Header();
    // 86399900 is 100 ms before the day's 86400000, so the next record at 0 crosses midnight.
    CaptureRecordFields s1 = OneImageRecord(1, 2, 2, 86399900);
    s1.segmentStart = 1;
    segments.Record(s1).Record(OneImageRecord(2, 2, 2, 0));
    CaptureRecordFields s2 = OneImageRecord(1, 2, 2, 3600000);
    s2.segmentStart = 1;
    // A second segment whose opening record carries no settings.
    s2.hasSettings = 0;
    segments.Record(s2);
    add("segments-midnight", segments);

    CaptureFileBuilder cut;
    cut.Header().Record(OneImageRecord(1, 4, 3)).Record(OneImageRecord(2, 4, 3, 40));
    // Dropping the last 5 bytes cuts the second record's images short, so the replay ends there.
    cut.Bytes().resize(cut.Bytes().size() - 5);
    add("cut-in-images", cut);
    return seeds;
}

}  // namespace zorv::test

// Linked into the sanitizer builds of the programs that read RTSP streams.
//
// The stream library's raw-video depacketizer assembles each picture in a buffer of its own
// that closing the stream does not free, so every session that ends in the middle of a
// picture leaves that one buffer behind. The library has no frame pointers: the fast
// unwinder sees such an allocation only as far as av_malloc, and the slow one makes packet
// reception too slow for the UDP tests. So in these programs nothing that the library
// allocates is reported as a leak; the tests' own objects and the receiver library's
// objects are still checked.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:av_malloc\n";
}

extern "C" const char* __asan_default_options() {
    return "print_suppressions=0";
}

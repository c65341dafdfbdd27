// An application built against the installed SDK through find_package(travik14).
#include <zorv/zorv.h>

#include <cstdio>

int main() {
    zorv::TimeStamp stamp;
    std::printf("result %d, time stamp %zu bytes\n", static_cast<int>(zorv::SystemError),
                sizeof(stamp));
    return zorv::SystemError == -1000 && sizeof(stamp) == 16 ? 0 : 1;
}

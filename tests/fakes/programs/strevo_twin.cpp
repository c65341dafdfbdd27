// The receiver program strevo with its clock sped up by the factor in ZORV_TWIN_SPEED
// (default 20): tests install it as "strevo" to drive the receiver's long waits.
#include "fakes/scaled_clock.h"
#include "receiver_program.h"

int main(int argc, char** argv) {
    static zorv::test::ScaledClock clock(
        zorv::test::ScaledClock::FactorFrom("ZORV_TWIN_SPEED", 20));
    zorv::receiver::ReceiverMain(zorv::receiver::Generation::Type1, argc, argv);
}

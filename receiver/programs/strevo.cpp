/*
 * Starts the receiver for Type1 cameras; ReceiverMain never returns.
 */
#include "receiver_program.h"

int main(int argc, char** argv) {
    zorv::receiver::ReceiverMain(zorv::receiver::Generation::Type1, argc, argv);
}

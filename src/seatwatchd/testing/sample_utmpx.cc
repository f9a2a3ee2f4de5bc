// seatwatch-sample-utmpx: writes the tests' sample login entries as a utmpx database
// file, for trying the service on a machine where nobody is logged in.
//   seatwatch-sample-utmpx FILE
#include <cstdio>
#include <exception>

#include "seatwatchd/testing/utmpx_fixture.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: seatwatch-sample-utmpx FILE\n");
        return 2;
    }
    try {
        seatwatch_fixture::write_utmpx(argv[1], seatwatch_fixture::sample_logins());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "seatwatch-sample-utmpx: %s\n", e.what());
        return 1;
    }
    return 0;
}

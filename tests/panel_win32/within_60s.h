// Polling for the helper programs that drive the running panel from outside.
#pragma once

#include <windows.h>

// Polls until done says yes, for at most 60 seconds (Wine starts programs slowly).
template <typename Done>
bool within60s(Done done) {
    for (int round = 0; round < 600; ++round) {
        if (done()) return true;
        Sleep(100);
    }
    return done();
}

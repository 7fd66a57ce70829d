// Linked into each test program that CTest runs in a network namespace of its own, whose loopback
// interface starts down: it comes up before the first test, as the emulator stand-in and the
// app's bridge listen and connect on 127.0.0.1.
#include "tests/platform/LoopbackUp.h"

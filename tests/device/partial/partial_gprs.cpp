// A modem library that lacks most entry points and counts the calls of those it has, so that
// binding and the station's calls can be checked against what the library really received.
#define EXPORT extern "C" __attribute__((visibility("default")))

extern "C" {
__attribute__((visibility("default"))) int partialOpenCalls = 0;
__attribute__((visibility("default"))) int partialCloseCalls = 0;
__attribute__((visibility("default"))) int partialLastClosedPort = 0;
__attribute__((visibility("default"))) int partialActivePort = 7;
__attribute__((visibility("default"))) int partialOpenResult = 0;
}

EXPORT int mdmGetActiveComPort() {
    return partialActivePort;
}

EXPORT int mdmOpen(int, int (*)(int, int, const char*)) {
    ++partialOpenCalls;
    return partialOpenResult;
}

EXPORT int mdmClose(int port) {
    ++partialCloseCalls;
    partialLastClosedPort = port;
    return 0;
}

EXPORT int mdmCsq() {
    return 0;
}

// rekvora: the desktop program. Without arguments it is the supervisor, with "-run" the
// worker (the main window), with "-report" the error-report dialog.

#include "partitions/RegisterVolumeProbes.h"
#include "ui/CDataRecUIApp.h"

int main(int argc, char** argv) {
    // Volume identification recognises NTFS, FAT and exFAT only once their probes are in.
    RegisterFileSystemProbes();
    CTavrinApp app;
    return app.Run(argc, argv);
}

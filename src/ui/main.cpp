// rekvora: the desktop program. Without arguments it is the supervisor, with "-run" the
// worker (the main window), with "-report" the error-report dialog.

#include "ui/CDataRecUIApp.h"

int main(int argc, char** argv) {
    CTavrinApp app;
    return app.Run(argc, argv);
}

// A translation document (the XML the program loads for its language): strings, dialogs with
// their controls and attributes, nested menus; then every lookup the program makes of it.
#include "ui/CLanguageResource.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

// The program's embedded resources are not linked into this target; the document comes from
// the input, never from the resources.
int qInitResources_resources() { return 1; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CLanguageResource doc;
    QString error;
    if (doc.Parse(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)), &error)) {
        for (int id : {1, 214, 1715, 2000, 2200}) {
            doc.String(id);
            doc.Dialog(id);
            doc.Menu(id);
        }
        doc.Language();
        doc.StringCount();
    }
    return 0;
}

// The descriptions of the carving file-type table as string ids 110 to 171: their English texts
// are the table's own, so the two never differ.
#include "ui/UiStrings.h"

#include "raw/RawFileTypes.h"

#include <string>
#include <vector>

namespace ui {

std::span<const UiStringEntry> UiStringsFileTypes() {
    struct Table {
        std::vector<std::string> texts;
        std::vector<UiStringEntry> entries;
        Table() {
            for (int id = raw::kFirstDescriptionStringId; id <= raw::kLastDescriptionStringId; ++id) {
                const raw::RawFileType* t = raw::FileTypeOfDescriptionId(id);
                std::string text;
                for (const char16_t* c = t != nullptr ? t->description : u""; *c != 0; ++c) {
                    text.push_back(static_cast<char>(*c)); // the descriptions are ASCII
                }
                texts.push_back(std::move(text));
            }
            for (size_t i = 0; i < texts.size(); ++i) {
                entries.push_back({raw::kFirstDescriptionStringId + static_cast<int>(i), texts[i].c_str()});
            }
        }
    };
    static const Table table;
    return table.entries;
}

} // namespace ui

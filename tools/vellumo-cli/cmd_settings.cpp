// vellumo-cli settings
//
// Prints the view settings a new view holds after construction, one
// "name=value" line each, sorted by name (the program's own faces are
// registered first, as every command that draws does).
//
// Script commands of the settings (vellumo-cli script):
//   set KEY VALUE         stores a setting and applies it as the reader
//                         program does (font size, view mode, rotation, bold,
//                         document options, colours, margins, "styles."
//                         values); adds "value", the value stored afterwards
//   settings              adds "settings": every setting, name to value
#include <cstdio>
#include <string>

#include "commands.h"
#include "graphics/font_manager.h"
#include "script_commands.h"
#include "view/lvdocview.h"

namespace cli {
namespace {

int cmdSettings(const Args&) {
    LVString8 folder = programFolder();
    createFontManager(folder);
    if (registerFontFolder(folder, false) <= 0) {
        fprintf(stderr, "vellumo-cli: no fonts (.ttf) found in %s\n", folder.c_str());
        destroyFontManager();
        return kExitLoad;
    }
    {
        LVDocViewHandle view(new LVDocView(32));
        const QLPropRef& settings = view->getSettings();
        // The container keeps its pairs sorted by name.
        for (int32_t i = 0; i < settings->getCount(); ++i)
            printf("%s=%s\n", settings->getName(i).c_str(),
                   encodeUtf8(settings->getValue(i)).c_str());
    }
    destroyFontManager();
    return kExitOk;
}

const CommandRegistration kSettings({"settings", "settings",
                                     "print the view settings after construction, name=value, "
                                     "sorted",
                                     0, 0, cmdSettings});

bool runSet(LVDocView& view, const ScriptLine& line, JsonObject& out, std::string&) {
    const std::string& key = line.args[0];
    std::string value = line.rest.substr(key.size());
    size_t start = value.find_first_not_of(" \t");
    value = start == std::string::npos ? std::string() : value.substr(start);
    view.applySetting(key.c_str(), LVString16(value.c_str()));
    out.set("value", view.getSettings()->getStringOr(key.c_str(), ""));
    return true;
}

bool runSettings(LVDocView& view, const ScriptLine&, JsonObject& out, std::string&) {
    const QLPropRef& settings = view.getSettings();
    JsonObject all;
    for (int32_t i = 0; i < settings->getCount(); ++i)
        all.set(settings->getName(i).c_str(), settings->getValue(i));
    out.set("settings", all.value());
    return true;
}

const ScriptCommandRegistration kSettingsScript[] = {
    ScriptCommandRegistration({"set", "set KEY VALUE", 1, 1000, runSet}),
    ScriptCommandRegistration({"settings", "settings", 0, 0, runSettings}),
};

}  // namespace
}  // namespace cli

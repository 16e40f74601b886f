/*
 * Ties the commands to the server by declaring the "figlet" setting, adding startup steps for
 * fonts, command handlers and the clone table, and having clones removed on disconnect. The
 * setting needs its value before the font step runs, because loadFigletList compares it with the
 * files it finds.
 */
#include "commands/clones.h"
#include "commands/commands.h"
#include "commands/figlet.h"
#include "core/output.h"
#include "core/server.h"
#include "core/settings.h"

namespace {

// A leaving user's clones go with him.
void removeClonesOf(Server& s, int slot) {
    for (Clone& c : clones(s)) {
        // The owner is a slot number, so clones left behind would pass to the next user given that
        // slot.
        if (!c.inUse || c.owner != slot) continue;
        writeRoom(s, c.room, "~FMA clone of " + s.users[slot].name + " vanishes\r\n");
        c.inUse = false;
    }
}

} // namespace

void registerCommands(Server& s) {
    declareSettings(s, {{.key = "figlet",
                         .type = SettingType::text,
                         .value = &settingOf<FigletState, &FigletState::figlet>}});
    addStartupStep(s, startFonts, "figlet fonts", [](Server& s) {
        loadFigletList(s);
        return true;
    });
    addStartupStep(s, startCommands, "command handlers", [](Server& s) {
        registerSpeechCommands(s);
        registerListingCommands(s);
        registerSettingsCommands(s);
        registerStaffCommands(s);
        registerSystemCommands(s);
        registerFilterCommands(s);
        registerCloneCommands(s);
        registerFigletCommands(s);
        registerExamineCommands(s);
        return true;
    });
    addStartupStep(s, startClones, "clone table", [](Server& s) {
        sizeClones(s);
        return true;
    });
    s.hooks.disconnect.push_back(removeClonesOf);
    registerCloneEvents(s);
}

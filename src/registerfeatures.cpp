#include "registerfeatures.h"

#include "commands/commands.h"
#include "console/console.h"
#include "mail/mail.h"
#include "netlink/netlink.h"
#include "smtp/smtp.h"
#include "web/web.h"

void registerFeatures(Server& s) {
    registerCommands(s);
    registerMail(s);
    registerSmtp(s);
    registerNetlink(s);
    registerWeb(s);
    // Last, so that the window is shown once every other startup step has run.
    registerConsole(s);
}

// The link table: one record a link file, then the reception records that
// carry incoming connections while they are verified. Its types are all that
// the console and the tests need to read the links.
#pragma once

#include <string>
#include <vector>

#include "core/server.h"

enum LinkState : int {
    linkDown = 0,
    linkConnecting,
    linkVerifying,
    linkOperational,
    linkClosing,
    linkError
};

// Directions in which users may cross a link.
enum LinkAccess : int { accessNone = 0, accessIn = 1, accessOut = 2, accessBoth = 3 };

// One configured link (Netlinks/<name>.S), or a nameless reception record that
// carries an incoming connection while it is verified.
struct NetlinkRecord {
    bool autoStarted = false;
    bool sameSoftware = false;
    std::string name;
    std::string password;
    std::string site;
    int netport = 0;
    int state = linkDown;
    std::string room;
    std::string remoteVersion = "3.3.3";
    std::string inBuffer; // received text after the last complete line
    int access = accessNone;
    bool autoconnect = false;
    bool incoming = false;
    bool outgoing = false;
    long bytesIn = 0;
    long bytesOut = 0;
    int linkSocket = 0;      // connection carrying the link, 0 none
    int max_visitors = -1;   // visitors the link may bring at once; -1 takes the setting
    bool tls = false;        // the link speaks TLS (key "tls")
    std::string fingerprint; // the peer's certificate it pins, "sha256:..."
};

struct LinkTable {
    std::vector<NetlinkRecord> records; // link files first, then reception records
};

inline std::vector<NetlinkRecord>& netlinks(Server& s) {
    return featureState<LinkTable>(s).records;
}

inline const std::vector<NetlinkRecord>& netlinks(const Server& s) {
    static const std::vector<NetlinkRecord> none;
    const LinkTable* table = findFeatureState<LinkTable>(s);
    return table ? table->records : none;
}

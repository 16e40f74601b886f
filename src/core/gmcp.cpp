/*
 * Turns talker events into GMCP messages and reads the few a client sends. Whatever goes out is
 * checked with speaksGmcp for its receiver; room news is also filtered by who may see whom. Text
 * for many hearers is encoded once and the bytes reused. Speech depends on a ChannelScope being
 * alive: it puts itself in s.speech, where gmcpHeard finds the channel and talker.
 */
#include "core/gmcp.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "core/output.h"
#include "core/server.h"
#include "core/telnetoptions.h"
#include "core/text.h"

namespace {

// Client texts longer than this are not worth keeping.
constexpr int clientTextLimit = 64;

QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string json(const QJsonValue& value) {
    // A document holds only objects and arrays: other values are cut out of one.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // The compact form of the name bob is ["bob"], 7 characters; taking 5 from position 1 drops
    // the brackets and leaves "bob" with its quotes.
    return wrapped.mid(1, wrapped.size() - 2).toStdString();
}

// The range test comes first because slot indexes the users table, whose slots count from 1.
bool speaksGmcp(const Server& s, int slot) {
    if (slot < 1 || slot > slotCount(s)) return false;
    const UserSlot& u = s.users[slot];
    return u.inUse && u.socketOpen && !u.remote && telnetOn(s, slot, telnet::gmcp, true);
}

void send(Server& s, int slot, std::string_view message, const QJsonValue& value) {
    if (!speaksGmcp(s, slot)) return;
    writeToSlot(s, slot, subnegotiation(telnet::gmcp, std::string(message) + " " + json(value)));
}

QJsonObject player(const UserSlot& u) {
    return QJsonObject{{"name", q(u.name)}, {"fullname", q(stripColours(u.name + " " + u.desc))}};
}

// Whether the viewer sees him in the room, as look shows it.
bool sees(const UserSlot& viewer, const UserSlot& other) {
    // A hidden user of rank 3 is seen by ranks 3 and up, not by rank 2.
    return other.visible || viewer.rank >= other.rank;
}

bool inRoom(const UserSlot& u, const std::string& room) {
    return u.inUse && u.stage >= stageLoggedOn && equalsNoCase(u.room, room);
}

// Each builder asks first whether the receiver speaks GMCP: most clients do
// not, and Room.Players names everyone in the room.
void roomInfo(Server& s, int slot) {
    if (!speaksGmcp(s, slot)) return;
    const std::string& room = s.users[slot].room;
    QJsonArray exits;
    // Stops at the first room of that name. A name not in the table still gets a Room.Info, with
    // an empty exits list.
    for (const Room& r : s.rooms) {
        if (r.name.empty() || !equalsNoCase(r.name, room)) continue;
        for (const std::string& exit : r.exits)
            if (!exit.empty()) exits.append(q(exit));
        break;
    }
    send(s, slot, "Room.Info", QJsonObject{{"name", q(room)}, {"exits", exits}});
}

void roomPlayers(Server& s, int slot) {
    if (!speaksGmcp(s, slot)) return;
    const UserSlot& u = s.users[slot];
    QJsonArray players;
    for (int i = 1; i <= slotCount(s); ++i) {
        const UserSlot& other = s.users[i];
        if (inRoom(other, u.room) && (i == slot || sees(u, other))) players.append(player(other));
    }
    send(s, slot, "Room.Players", players);
}

// The others in a room who see him hear of his coming or going.
void tellRoom(Server& s, int slot, const std::string& room, bool arriving) {
    // Spares building a message when no session would receive it.
    if (*s.gmcpSessions == 0) return;
    const UserSlot& u = s.users[slot];
    // An arrival carries the object with name and fullname, a departure just the name as a JSON
    // string.
    const QJsonValue value = arriving ? QJsonValue(player(u)) : QJsonValue(q(u.name));
    const char* message = arriving ? "Room.AddPlayer" : "Room.RemovePlayer";
    // Made once for all who hear it.
    const std::string bytes =
        subnegotiation(telnet::gmcp, std::string(message) + " " + json(value));
    for (int i = 1; i <= slotCount(s); ++i)
        if (i != slot && inRoom(s.users[i], room) && sees(s.users[i], u) && speaksGmcp(s, i))
            writeToSlot(s, i, bytes);
}

// A value that is not a string gives an empty text, since toString() converts nothing. The limit
// counts UTF-16 units, so the UTF-8 result can have more than 64 bytes.
std::string clipped(const QJsonValue& value) {
    return value.toString().left(clientTextLimit).toStdString();
}

} // namespace

void gmcpWelcome(Server& s, int slot) {
    if (!speaksGmcp(s, slot)) return;
    send(s, slot, "Char.Name", player(s.users[slot]));
    roomInfo(s, slot);
    roomPlayers(s, slot);
}

void gmcpLogon(Server& s, int slot) {
    gmcpWelcome(s, slot);
    if (s.users[slot].inUse) tellRoom(s, slot, s.users[slot].room, true);
}

// Call after the user's room has been changed: the old one comes in as fromRoom, while the new one
// is read from the slot.
void gmcpMoved(Server& s, int slot, const std::string& fromRoom) {
    tellRoom(s, slot, fromRoom, false);
    roomInfo(s, slot);
    roomPlayers(s, slot);
    tellRoom(s, slot, s.users[slot].room, true);
}

// Call while the slot still holds its name, room and stage, since the message is made from them.
// Someone who never finished logging on was not announced, so nobody is told.
void gmcpLeaving(Server& s, int slot) {
    if (s.users[slot].stage >= stageLoggedOn) tellRoom(s, slot, s.users[slot].room, false);
}

void gmcpReceived(Server& s, int slot, std::string_view payload) {
    TelnetSession* t = s.users[slot].telnet.get();
    if (!t) return;
    // Without a space, space is npos: the whole payload is the message name, and the min() calls
    // below make the body empty.
    const std::size_t space = payload.find(' ');
    const std::string_view message = payload.substr(0, space);
    QJsonParseError error{};
    // A bare value is wrapped so that the parser takes it.
    const QJsonDocument document = QJsonDocument::fromJson(
        "[" +
            QByteArray(payload.data() + std::min(space, payload.size()),
                       static_cast<qsizetype>(payload.size() - std::min(space, payload.size()))) +
            "]",
        &error);
    // An empty body parses as [] with size 0, and a body of 1,2 as two values; both are ignored,
    // as is malformed JSON.
    if (error.error != QJsonParseError::NoError || document.array().size() != 1) return;
    const QJsonValue value = document.array().at(0);
    if (equalsNoCase(message, "Core.Hello") && value.isObject()) {
        const QJsonObject hello = value.toObject();
        // With no version the joined text ends in a space, which trim removes.
        t->gmcpClient =
            trim(clipped(hello.value("client")) + " " + clipped(hello.value("version")));
    } else if (startsWithNoCase(message, "Core.Supports.") && value.isArray()) {
        // "Core.Supports." has 14 characters, so Core.Supports.Add leaves "add".
        const std::string verb = toLower(message.substr(14));
        if (verb == "set") t->gmcpSupports.clear();
        for (const QJsonValue& item : value.toArray()) {
            const std::string package = clipped(item);
            // Erasing first keeps the list free of duplicates, and for "remove" it is the whole
            // job. Verbs other than set and remove act as an add, up to 64 entries.
            std::erase(t->gmcpSupports, package);
            if (verb != "remove" && t->gmcpSupports.size() < 64) t->gmcpSupports.push_back(package);
        }
    }
}

// Scopes nest: the one in force is remembered in outer and put back by the destructor. They must
// therefore end in the reverse order of their making, as local variables do.
ChannelScope::ChannelScope(Server& s, const char* channel, std::string talker)
    : channel(channel), talker(std::move(talker)), s(s), outer(s.speech) {
    s.speech = this;
}

ChannelScope::~ChannelScope() {
    s.speech = outer;
}

void gmcpHeard(Server& s, int slot, std::string_view text) {
    if (!s.speech || *s.gmcpSessions == 0 || !speaksGmcp(s, slot)) return;
    const ChannelScope& scope = *s.speech;
    // Receivers of the same text share one message; a different text replaces it. The empty() test
    // is needed for the first call, when an empty text would equal the still empty heardText.
    if (scope.heardMessage.empty() || text != scope.heardText) {
        // Only the JSON copy loses colours and line ends; heardText keeps the raw text, because
        // that is what the next call compares.
        std::string line = stripColours(text);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        scope.heardText.assign(text);
        scope.heardMessage = subnegotiation(
            telnet::gmcp, "Comm.Channel.Text " + json(QJsonObject{{"channel", scope.channel},
                                                                  {"talker", q(scope.talker)},
                                                                  {"text", q(line)}}));
    }
    writeToSlot(s, slot, scope.heardMessage);
}

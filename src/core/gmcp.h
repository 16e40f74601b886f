// GMCP: the events of the talker as JSON messages for MUD clients' side
// panels and for the browser client, made here and nowhere else. Only slots
// whose client agreed to GMCP receive them; visitors from other talkers never.
#pragma once

#include <string>
#include <string_view>

struct Server;

// Char.Name, Room.Info and Room.Players to him; Room.AddPlayer to the others.
void gmcpLogon(Server& s, int slot);
// The first three alone, for a client that agrees to GMCP after its logon.
void gmcpWelcome(Server& s, int slot);
// After a move: Room.RemovePlayer to the room he left, Room.Info and
// Room.Players to him, Room.AddPlayer to the room he entered.
void gmcpMoved(Server& s, int slot, const std::string& fromRoom);
// Room.RemovePlayer to the others in his room as he goes (logoff, disconnect).
void gmcpLeaving(Server& s, int slot);
// A GMCP message from the client (Core.Hello, Core.Supports.*).
void gmcpReceived(Server& s, int slot, std::string_view payload);

// While one lives, every text a speech command sends is also sent to each
// receiver that speaks GMCP as Comm.Channel.Text, as that receiver saw it.
class ChannelScope {
public:
    ChannelScope(Server& s, const char* channel, std::string talker);
    ~ChannelScope();
    ChannelScope(const ChannelScope&) = delete;
    ChannelScope& operator=(const ChannelScope&) = delete;
    const char* const channel;
    const std::string talker;
    // The last text heard and its message: a room hears the same text, so
    // the message is made once for all of it.
    mutable std::string heardText, heardMessage;

private:
    Server& s;
    const ChannelScope* outer;
};
// A text sent to a slot while a ChannelScope lives (called by the output routines).
void gmcpHeard(Server& s, int slot, std::string_view text);

// The SMTP reply reader: a relay that answers whatever the input holds, in
// packets cut at zero bytes; a packet of one byte 1 is a heartbeat tick.
#include "fuzztalker.h"

#include "core/heartbeat.h"
#include "smtp/smtp.h"
#include "smtp/mailqueue.h"

namespace {

int latestConnection(const TestServer& t) {
    const int n = t.sockets.outgoingCount();
    return n == 0 ? 0 : t.sockets.outgoing(n - 1).conn;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TestServer& t = fuzzTalker();
    static const bool ready = [&t] {
        featureState<SmtpSettings>(t.s).smtp_server = "relay.test";
        t.makeAccount("bob", 2);
        return true;
    }();
    (void)ready;
    MailJob& job = mailQueue(t.s)[0];
    if (!job.active) {
        job = MailJob{};
        job.active = true;
        job.toName = "Bob";
        job.toAddress = "bob@example.org";
        job.owner = "Anna";
        job.body = "Hello\r\n.dot\r\n";
    }
    job.waitTicks = 0;
    const int before = t.sockets.outgoingCount();
    heartbeat(t.s);
    if (t.sockets.outgoingCount() == before) return 0;
    const int conn = latestConnection(t);
    t.sockets.completeConnect(conn);
    for (const std::string& packet : packetsOf(data, size)) {
        if (t.sockets.closedByServer(conn)) break;
        if (packet == "\x01")
            heartbeat(t.s);
        else
            t.sockets.clientSend(conn, packet);
        t.sockets.takeOutput(conn);
    }
    if (!t.sockets.closedByServer(conn)) t.sockets.clientClose(conn);
    return 0;
}

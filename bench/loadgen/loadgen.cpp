// Load generator for the talker and for an IRC server, so that both are
// measured by the same code in the same run. It logs N users into one room
// (the talker's login dialogue, or NICK/USER/JOIN), then runs phases in which
// S speakers say lines that every other user receives, and prints one line of
// key=value results per step. Each line carries its speaker, its number and
// the time it was sent, so the receivers measure latency and count losses.
//
//   loadgen --proto talker|irc|websocket --port P --users N [--speakers S] [--threads T]
//           [--server-pid PID] [--worker-pid PID] [--phase rate:LINES_PER_S:SECONDS]
//           [--phase flat:SECONDS] [--phase burst:USERS:LINES_PER_S]
//           [--phase soak:MINUTES:CHURNERS:LINES_PER_S] [--hash-baseline HASHES] [--mccp 1]
//           [--tls 1]
//   loadgen --port P --handshakes COUNT [--threads T] [--server-pid PID]
// --tls 1 speaks TLS to the port; --handshakes counts TLS logons (handshake and
// login screen, no password) per second.
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <string>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>
#include <zlib.h>

#include "platform/yescrypt.h"
#include "serverstats.h"

#include "websocket.h"

namespace {

using Steady = std::chrono::steady_clock;

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch())
        .count();
}

// Latencies in microseconds, in buckets of about 1.5% width.
struct Histogram {
    static constexpr int sub = 64;
    std::vector<std::uint64_t> buckets = std::vector<std::uint64_t>(sub + 48 * sub, 0);
    std::uint64_t maxSeen = 0;

    static int index(std::uint64_t v) {
        if (v < sub) return static_cast<int>(v);
        const int e = 63 - __builtin_clzll(v);
        return sub + (e - 6) * sub + static_cast<int>((v >> (e - 6)) & (sub - 1));
    }
    static std::uint64_t value(int i) {
        if (i < sub) return static_cast<std::uint64_t>(i);
        const int e = (i - sub) / sub + 6;
        return (static_cast<std::uint64_t>(sub + (i - sub) % sub)) << (e - 6);
    }
    void add(std::uint64_t us) {
        ++buckets[static_cast<std::size_t>(index(us))];
        maxSeen = std::max(maxSeen, us);
    }
    void merge(const Histogram& o) {
        for (std::size_t i = 0; i < buckets.size(); ++i) buckets[i] += o.buckets[i];
        maxSeen = std::max(maxSeen, o.maxSeen);
    }
    std::uint64_t count() const {
        std::uint64_t n = 0;
        for (auto b : buckets) n += b;
        return n;
    }
    double percentileMs(double p) const {
        const std::uint64_t total = count();
        if (total == 0) return 0;
        const auto want = static_cast<std::uint64_t>(p * static_cast<double>(total - 1));
        std::uint64_t seen = 0;
        for (std::size_t i = 0; i < buckets.size(); ++i) {
            seen += buckets[i];
            if (seen > want) return static_cast<double>(value(static_cast<int>(i))) / 1000.0;
        }
        return static_cast<double>(maxSeen) / 1000.0;
    }
};

enum class Proto { talker, irc, websocket }; // websocket: the talker's chat page

struct Options {
    Proto proto = Proto::talker;
    int port = 0;
    int users = 100;
    int speakers = 10;
    int threads = 6;
    int serverPid = 0;
    int workerPid = 0; // the talker's hashing process, measured beside it
    int window = 8;
    int loginsInFlight = 500;
    std::vector<std::string> phases;
    int hashBaseline = 0;
    bool mccp = false; // talker users ask for compressed output (MCCP2)
    SSL_CTX* tls = nullptr; // users speak TLS
    int handshakes = 0;
};

// Letters that form no word, so no generated name trips a swear filter.
std::string userName(int i) {
    static const char letters[] = "bcdfghjklmnpqrstvwxz";
    std::string name = "q";
    for (int k = 0; k < 5; ++k, i /= 20) name += letters[i % 20];
    return name;
}

constexpr int linesPerSpeaker = 1 << 18;
const char* const password = "benchpw1";

constexpr int usersPerAddress = 8;
constexpr std::int64_t retryDelayNs = 20'000'000;

struct User {
    int id = 0;
    int fd = -1;
    std::uint32_t slot = 0; // index in its worker's table
    bool connecting = true;
    std::uint32_t interest = EPOLLOUT;
    int step = 0; // login progress; loggedIn once done
    bool loggedIn = false;
    bool counted = true; // its deliveries count (false for the burst's newcomers)
    bool dead = false;
    // A churner logs on, stays a few seconds, quits and comes back, for ever.
    bool churn = false;
    bool returning = false; // its account exists: no retyped password
    bool leaving = false;   // it has said .quit
    std::int64_t leaveAt = 0;
    std::int64_t backAt = 0;
    int cycles = 0;
    std::int64_t retryAt = 0; // answers the talker's repeated question then
    std::string in;
    std::string out;
    std::unique_ptr<z_stream> inflater; // once the server's output is compressed
    WsReader ws;
    SSL* ssl = nullptr;
};

struct Shared {
    Options opt;
    std::atomic<int> phase{0}; // 0 login, 1 idle, 2 sending, 3 drain, 4 stop
    std::atomic<bool> flat{false};
    std::atomic<double> ratePerSpeaker{0};
    std::atomic<std::int64_t> phaseStartNs{0};
    std::atomic<int> loggedIn{0};
    std::atomic<int> failed{0};
    std::atomic<int> loginSlots{0}; // logins allowed to start
    std::atomic<int> churnLogons{0};
    std::atomic<int> churnFailed{0};
    int expected = 0; // receivers of each line
    std::vector<std::unique_ptr<std::atomic<std::uint32_t>[]>> delivered;
    std::vector<std::atomic<int>> sent;
    std::vector<std::atomic<int>> done;
    std::vector<std::atomic<int>> phaseFirst; // first line number of this phase
    std::mutex mergeLock;
    Histogram latency;
    std::atomic<std::uint64_t> deliveries{0};
    std::atomic<int> epoch{0}; // bumped to reset per-thread histograms

    explicit Shared(const Options& o)
        : opt(o), sent(o.speakers), done(o.speakers), phaseFirst(o.speakers) {
        for (int i = 0; i < o.speakers; ++i)
            delivered.emplace_back(new std::atomic<std::uint32_t>[linesPerSpeaker]());
    }
};

class Worker {
public:
    explicit Worker(Shared& sh) : sh(sh) { ep = epoll_create1(0); }

    void add(int id, bool counted, bool churn = false) {
        auto u = std::make_unique<User>();
        u->id = id;
        u->counted = counted;
        u->churn = churn;
        std::lock_guard lock(pendingLock);
        pendingUsers.push_back(std::move(u));
    }

    void run() {
        epoll_event ready[256];
        int seenEpoch = 0;
        while (sh.phase.load() != 4) {
            startLogins();
            if (sh.epoch.load() != seenEpoch) {
                seenEpoch = sh.epoch.load();
                hist = Histogram();
                deliveries = 0;
            }
            speak();
            const int n = epoll_wait(ep, ready, 256, 1);
            for (int i = 0; i < n; ++i) {
                User& u = *users[ready[i].data.u32];
                if (u.fd < 0) continue;
                if (u.connecting) {
                    connected(u);
                    continue;
                }
                if (ready[i].events & EPOLLOUT) flushOut(u);
                if (ready[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) readIn(u);
            }
            retryDue();
            churn();
            publish();
        }
        publish(true);
        for (auto& u : users)
            if (u->fd >= 0) ::close(u->fd);
    }

    Histogram hist;
    std::uint64_t deliveries = 0;

private:
    void retryDue() {
        const std::int64_t t = nowNs();
        std::vector<std::uint32_t> waiting;
        for (std::uint32_t slot : std::exchange(retrying, {})) {
            User& u = *users[slot];
            if (u.fd < 0) continue;
            if (u.retryAt > t) {
                waiting.push_back(slot);
                continue;
            }
            u.retryAt = 0;
            login(u);
        }
        retrying.insert(retrying.end(), waiting.begin(), waiting.end());
    }

    void publish(bool now = false) {
        if (deliveries == 0 && hist.maxSeen == 0) return;
        const std::int64_t t = nowNs();
        if (!now && t - lastPublish < 20'000'000) return;
        lastPublish = t;
        std::lock_guard lock(sh.mergeLock);
        sh.latency.merge(hist);
        sh.deliveries += deliveries;
        hist = Histogram();
        deliveries = 0;
    }

    void startLogins() {
        std::lock_guard lock(pendingLock);
        while (!pendingUsers.empty()) {
            int slots = sh.loginSlots.load();
            if (slots <= 0) return;
            if (!sh.loginSlots.compare_exchange_weak(slots, slots - 1)) continue;
            std::unique_ptr<User> u = std::move(pendingUsers.back());
            pendingUsers.pop_back();
            u->slot = static_cast<std::uint32_t>(users.size());
            users.push_back(std::move(u));
            connectUser(*users.back());
        }
    }

    void connectUser(User& u) {
        u.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(sh.opt.port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int on = 1;
        setsockopt(u.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // A few users to each loopback address, as from many homes: the talker
        // lets one address log on only a few connections at once.
        // A browser's upgrade is a web request, of which one address may have two open.
        const int home = sh.opt.proto == Proto::websocket ? u.id : u.id / usersPerAddress;
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr =
            htonl((127u << 24) | (10u << 16) | ((home / 254 % 254 + 1) << 8) | (home % 254 + 1));
        setsockopt(u.fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
        if (::bind(u.fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return fail(u);
        if (::connect(u.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 &&
            errno != EINPROGRESS)
            return fail(u);
        epoll_event e{};
        e.events = EPOLLOUT;
        e.data.u32 = u.slot;
        if (epoll_ctl(ep, EPOLL_CTL_ADD, u.fd, &e) != 0) fail(u);
    }

    void connected(User& u) {
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(u.fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) return fail(u);
        u.connecting = false;
        if (sh.opt.proto == Proto::talker && sh.opt.mccp) u.out += "\xff\xfd\x56";
        if (sh.opt.proto == Proto::websocket) u.out += wsUpgradeRequest(sh.opt.port);
        if (sh.opt.tls) {
            u.ssl = SSL_new(sh.opt.tls);
            SSL_set_fd(u.ssl, u.fd);
            SSL_set_connect_state(u.ssl);
            SSL_do_handshake(u.ssl); // the hello goes; the rest comes with the reads
        }
        if (sh.opt.proto == Proto::irc) {
            const std::string n = userName(u.id);
            u.out += "NICK " + n + "\r\nUSER " + n + " 0 * :bench\r\n";
        }
        flushOut(u);
    }

    // Churners leave when their time is up and come back a moment after the
    // talker has closed the connection.
    void churn() {
        const std::int64_t t = nowNs();
        if (t - lastChurn < 10'000'000) return;
        lastChurn = t;
        for (auto& up : users) {
            User& u = *up;
            if (!u.churn) continue;
            if (u.loggedIn && !u.leaving && u.leaveAt <= t) {
                u.leaving = true;
                send(u, ".quit\r\n");
            } else if (u.fd < 0 && u.backAt != 0 && u.backAt <= t && sh.phase.load() != 4) {
                u.backAt = 0;
                connectUser(u);
            }
        }
    }

    void comeBackLater(User& u) {
        if (!u.leaving) ++sh.churnFailed;
        if (u.fd >= 0) ::close(u.fd);
        u.fd = -1;
        u.connecting = true;
        u.interest = EPOLLOUT;
        u.step = 0;
        u.loggedIn = false;
        u.leaving = false;
        u.retryAt = 0;
        u.in.clear();
        u.out.clear();
        u.backAt = nowNs() + 500'000'000;
    }

    void fail(User& u) {
        if (u.churn && u.returning) return comeBackLater(u);
        if (u.dead) return;
        u.dead = true;
        if (!u.loggedIn) {
            ++sh.failed;
            ++sh.loginSlots;
        }
        if (u.ssl) SSL_free(u.ssl);
        u.ssl = nullptr;
        if (u.fd >= 0) ::close(u.fd);
        u.fd = -1;
    }

    // What the kernel (or the TLS session) took or gave; 0 when it would
    // block, -1 when the connection failed or ended.
    ssize_t sendSome(User& u, const char* data, std::size_t size) {
        if (!u.ssl) {
            const ssize_t n = ::send(u.fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : n > 0 ? n : -1;
        }
        const int n = SSL_write(u.ssl, data, static_cast<int>(size));
        const int e = n > 0 ? SSL_ERROR_NONE : SSL_get_error(u.ssl, n);
        return n > 0 ? n : e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ? 0 : -1;
    }
    ssize_t recvSome(User& u, char* buffer, std::size_t size) {
        if (!u.ssl) {
            const ssize_t n = ::recv(u.fd, buffer, size, MSG_DONTWAIT);
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : n > 0 ? n : -1;
        }
        const int n = SSL_read(u.ssl, buffer, static_cast<int>(size));
        const int e = n > 0 ? SSL_ERROR_NONE : SSL_get_error(u.ssl, n);
        return n > 0 ? n : e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ? 0 : -1;
    }

    void send(User& u, const std::string& text) {
        if (u.fd < 0 || u.connecting) return;
        const bool idle = u.out.empty();
        u.out += sh.opt.proto == Proto::websocket ? wsLines(text) : text;
        if (idle) flushOut(u);
    }

    void flushOut(User& u) {
        while (!u.out.empty() && u.fd >= 0) {
            const ssize_t n = sendSome(u, u.out.data(), u.out.size());
            if (n > 0) {
                u.out.erase(0, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0) break;
            return fail(u);
        }
        if (u.fd < 0) return;
        const std::uint32_t want =
            EPOLLIN | (u.out.empty() ? 0u : static_cast<std::uint32_t>(EPOLLOUT));
        if (want == u.interest) return;
        u.interest = want;
        epoll_event e{};
        e.events = want;
        e.data.u32 = u.slot;
        epoll_ctl(ep, EPOLL_CTL_MOD, u.fd, &e);
    }

    void readIn(User& u) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = recvSome(u, buffer, sizeof buffer);
            if (n > 0) {
                if (sh.opt.mccp && sh.opt.proto == Proto::talker)
                    uncompress(u, buffer, static_cast<std::size_t>(n));
                else
                    take(u, buffer, static_cast<std::size_t>(n));
                if (u.fd < 0) return;
                // A TLS record is read at a time; the session may hold more.
                if (!u.ssl && n < static_cast<ssize_t>(sizeof buffer)) return;
                continue;
            }
            // A write that waited for the handshake may go now.
            if (n == 0 && u.ssl && !u.out.empty()) flushOut(u);
            if (n == 0) return;
            return fail(u);
        }
    }

    // Everything after IAC SB MCCP2 IAC SE is one zlib stream.
    void uncompress(User& u, const char* data, std::size_t size) {
        std::string plain;
        if (!u.inflater) {
            static const std::string start = "\xff\xfa\x56\xff\xf0";
            u.in.append(data, size);
            const std::size_t at = u.in.find(start);
            if (at == std::string::npos) return take(u, "", 0);
            std::string compressed = u.in.substr(at + start.size());
            u.in.erase(at);
            u.inflater = std::make_unique<z_stream>();
            inflateInit(u.inflater.get());
            take(u, "", 0);
            return uncompress(u, compressed.data(), compressed.size());
        }
        z_stream& z = *u.inflater;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        z.avail_in = static_cast<uInt>(size);
        char buffer[65536];
        while (z.avail_in > 0) {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            const int result = inflate(&z, Z_SYNC_FLUSH);
            plain.append(buffer, sizeof buffer - z.avail_out);
            if (result != Z_OK) break;
        }
        take(u, plain.data(), plain.size());
    }

    void take(User& u, const char* data, std::size_t size) {
        if (sh.opt.proto == Proto::websocket) {
            std::string text, reply;
            if (!u.ws.take(data, size, text, reply)) return fail(u);
            if (!reply.empty()) {
                const bool idle = u.out.empty();
                u.out += reply;
                if (idle) flushOut(u);
            }
            return takeText(u, text.data(), text.size());
        }
        takeText(u, data, size);
    }

    void takeText(User& u, const char* data, std::size_t size) {
        if (!u.loggedIn) {
            u.in.append(data, size);
            login(u);
            return;
        }
        // Only the markers matter once logged on; a marker split across reads
        // is joined from the tail kept in u.in.
        std::string_view view(data, size);
        std::string joined;
        if (!u.in.empty()) {
            joined = u.in;
            joined.append(data, size);
            view = joined;
        }
        std::size_t at = 0;
        const std::int64_t now = nowNs();
        for (;;) {
            const std::size_t start = view.find("@@", at);
            if (start == std::string_view::npos) {
                at = view.size() > 0 && view.back() == '@' ? view.size() - 1 : view.size();
                break;
            }
            const std::size_t end = view.find("@@", start + 2);
            if (end == std::string_view::npos) {
                at = start;
                break;
            }
            marker(u, view.substr(start + 2, end - start - 2), now);
            at = end + 2;
        }
        std::string rest(view.substr(at));
        u.in = rest.size() < 256 ? rest : std::string();
    }

    // Reads the next number of a marker, moving past it and its comma.
    static bool number(std::string_view& text, long long& value) {
        std::size_t i = 0;
        value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            value = value * 10 + (text[i++] - '0');
        if (i == 0) return false;
        text.remove_prefix(std::min(text.size(), i + 1));
        return true;
    }

    void marker(const User& u, std::string_view text, std::int64_t now) {
        long long speakerN = 0, seqN = 0, sentAt = 0;
        if (!number(text, speakerN) || !number(text, seqN) || !number(text, sentAt)) return;
        const int speaker = static_cast<int>(speakerN), seq = static_cast<int>(seqN);
        if (speaker == u.id || !u.counted || speaker < 0 || speaker >= sh.opt.speakers || seq < 0 ||
            seq >= linesPerSpeaker)
            return;
        hist.add(static_cast<std::uint64_t>(std::max<std::int64_t>(0, now - sentAt) / 1000));
        ++deliveries;
        const std::uint32_t got =
            sh.delivered[static_cast<std::size_t>(speaker)][seq].fetch_add(1) + 1;
        if (static_cast<int>(got) == sh.expected) ++sh.done[static_cast<std::size_t>(speaker)];
    }

    void login(User& u) {
        static const std::vector<std::string> talkerSteps = {
            "Enter your name: ", "Enter your password: ", "Please retype your password: ",
            "Current topic: "};
        static const std::vector<std::string> ircSteps = {" 376 ", " 366 "};
        const auto& steps = sh.opt.proto == Proto::irc ? ircSteps : talkerSteps;
        if (u.retryAt > 0) return;
        for (;;) {
            // The talker's hash queue was full: it asks the last question
            // again, answered a little later rather than at once.
            if (const std::size_t busy = u.in.find("Too many logons at once");
                busy != std::string::npos && u.step > 0) {
                u.in.erase(0, busy + 23);
                --u.step;
                u.retryAt = nowNs() + retryDelayNs;
                retrying.push_back(u.slot);
                return;
            }
            // A returning account is in once its password is taken.
            if (u.returning && u.step == 2 && u.in.find("Current topic: ") != std::string::npos)
                return loggedOn(u);
            const std::size_t found = u.in.find(steps[static_cast<std::size_t>(u.step)]);
            if (found == std::string::npos) {
                // The IRC server may have no message of the day.
                if (sh.opt.proto == Proto::irc && u.step == 0 &&
                    u.in.find(" 422 ") != std::string::npos) {
                    u.in.clear();
                    u.step = 1;
                    send(u, "JOIN #bench\r\n");
                    continue;
                }
                if (u.in.size() > 4096) u.in.erase(0, u.in.size() - 4096);
                return;
            }
            u.in.erase(0, found + steps[static_cast<std::size_t>(u.step)].size());
            const std::string name = userName(u.id);
            switch (sh.opt.proto != Proto::irc ? u.step : u.step + 10) {
            case 0:
                send(u, name + "\r\n");
                break;
            case 1:
            case 2:
                send(u, std::string(password) + "\r\n");
                break;
            case 10:
                send(u, "JOIN #bench\r\n");
                break;
            default:
                loggedOn(u);
                return;
            }
            ++u.step;
        }
    }

    void loggedOn(User& u) {
        u.loggedIn = true;
        u.in.clear();
        if (u.churn) {
            ++sh.churnLogons;
            // Stays 2 to 10 seconds, a different time each round.
            const int stay = 2000 + static_cast<int>((u.id * 7919u + ++u.cycles * 104729u) % 8000);
            u.leaveAt = nowNs() + static_cast<std::int64_t>(stay) * 1'000'000;
            if (std::exchange(u.returning, true)) return;
        }
        ++sh.loggedIn;
        ++sh.loginSlots;
    }

    void speak() {
        const int phase = sh.phase.load();
        if (phase != 2) {
            nextSend.clear();
            return;
        }
        const std::int64_t now = nowNs();
        for (auto& up : users) {
            User& u = *up;
            if (u.id >= sh.opt.speakers || !u.loggedIn || u.fd < 0) continue;
            const auto s = static_cast<std::size_t>(u.id);
            if (sh.flat.load()) {
                while (sh.sent[s].load() - sh.done[s].load() < sh.opt.window &&
                       sh.sent[s].load() < linesPerSpeaker)
                    sayLine(u, now);
                continue;
            }
            if (nextSend.size() <= s) nextSend.resize(s + 1, 0);
            const double perSpeaker = sh.ratePerSpeaker.load();
            const auto gap = static_cast<std::int64_t>(1e9 / perSpeaker);
            if (nextSend[s] == 0)
                nextSend[s] = sh.phaseStartNs.load() + gap * u.id / sh.opt.speakers;
            while (nextSend[s] <= now && sh.sent[s].load() < linesPerSpeaker) {
                sayLine(u, now);
                nextSend[s] += gap;
            }
        }
    }

    void sayLine(User& u, std::int64_t now) {
        const int seq = sh.sent[static_cast<std::size_t>(u.id)]++;
        char line[128];
        if (sh.opt.proto != Proto::irc)
            std::snprintf(line, sizeof line, "hi @@%d,%d,%lld@@ the quick brown fox\r\n", u.id, seq,
                          static_cast<long long>(now));
        else
            std::snprintf(line, sizeof line,
                          "PRIVMSG #bench :@@%d,%d,%lld@@ the quick brown fox\r\n", u.id, seq,
                          static_cast<long long>(now));
        send(u, line);
    }

    Shared& sh;
    int ep;
    std::mutex pendingLock;
    std::vector<std::unique_ptr<User>> pendingUsers;
    std::int64_t lastPublish = 0;
    std::vector<std::unique_ptr<User>> users;
    std::vector<std::uint32_t> retrying; // users asked again by a busy talker
    std::int64_t lastChurn = 0;
    std::vector<std::int64_t> nextSend;
};

} // namespace

namespace {

double seconds(std::int64_t fromNs) {
    return static_cast<double>(nowNs() - fromNs) / 1e9;
}

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Waits until the users have logged in (or failed); false past the limit.
bool waitForLogins(Shared& sh, int target, double limitS) {
    const std::int64_t start = nowNs();
    while (sh.loggedIn.load() + sh.failed.load() < target) {
        if (seconds(start) > limitS) return false;
        sleepMs(5);
    }
    return true;
}

struct PhaseResult {
    double cpuPct = 0;
    double workerCpuPct = 0;
    std::uint64_t deliveries = 0;
    double perSecond = 0;
    long lost = 0;
    int sent = 0;
};

// Runs speakers for the given time, waits for the last lines, and counts.
PhaseResult runPhase(Shared& sh, bool flat, double linesPerS, double durationS) {
    for (int i = 0; i < sh.opt.speakers; ++i)
        sh.phaseFirst[static_cast<std::size_t>(i)] = sh.sent[static_cast<std::size_t>(i)].load();
    {
        std::lock_guard lock(sh.mergeLock);
        sh.latency = Histogram();
        sh.deliveries = 0;
    }
    ++sh.epoch;
    sh.flat = flat;
    sh.ratePerSpeaker = linesPerS / sh.opt.speakers;
    const double cpu0 = sh.opt.serverPid ? serverCpu(sh.opt.serverPid) : 0;
    const double worker0 = sh.opt.workerPid ? processTreeCpu(sh.opt.workerPid) : 0;
    const std::int64_t start = nowNs();
    sh.phaseStartNs = start;
    sh.phase = 2;
    sleepMs(static_cast<int>(durationS * 1000));
    sh.phase = 3;
    const double elapsed = seconds(start);
    const double cpu1 = sh.opt.serverPid ? serverCpu(sh.opt.serverPid) : 0;
    const double worker1 = sh.opt.workerPid ? processTreeCpu(sh.opt.workerPid) : 0;
    PhaseResult r;
    r.cpuPct = 100.0 * (cpu1 - cpu0) / elapsed;
    r.workerCpuPct = 100.0 * (worker1 - worker0) / elapsed;
    // Lines still on their way are given a few seconds.
    auto undelivered = [&] {
        long missing = 0;
        for (int i = 0; i < sh.opt.speakers; ++i) {
            const auto s = static_cast<std::size_t>(i);
            for (int q = sh.phaseFirst[s]; q < sh.sent[s].load(); ++q)
                missing += sh.expected - static_cast<long>(sh.delivered[s][q].load());
        }
        return missing;
    };
    const std::int64_t drainStart = nowNs();
    while (undelivered() > 0 && seconds(drainStart) < 5) sleepMs(20);
    sleepMs(100); // every worker publishes its latencies within 20 ms
    r.lost = undelivered();
    for (int i = 0; i < sh.opt.speakers; ++i)
        r.sent += sh.sent[static_cast<std::size_t>(i)].load() -
                  sh.phaseFirst[static_cast<std::size_t>(i)].load();
    std::lock_guard lock(sh.mergeLock);
    r.deliveries = sh.deliveries.load();
    r.perSecond = static_cast<double>(r.deliveries) / elapsed;
    return r;
}

void printLatency(const Histogram& h) {
    std::printf(" p50_ms=%.2f p99_ms=%.2f max_ms=%.2f", h.percentileMs(0.5), h.percentileMs(0.99),
                static_cast<double>(h.maxSeen) / 1000.0);
}

// TLS logons without a password: connect, handshake, wait for the name
// prompt, close; each thread from a loopback address of its own, so that the
// talker's limit of logons per address is not what is measured.
void handshakeRate(const Options& opt) {
    std::atomic<int> next{0}, done{0};
    const double cpu0 = opt.serverPid ? serverCpu(opt.serverPid) : 0;
    const std::int64_t start = nowNs();
    std::vector<std::thread> threads;
    for (int t = 0; t < opt.threads; ++t)
        threads.emplace_back([&, t] {
            while (next++ < opt.handshakes) {
                const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in from{};
                from.sin_family = AF_INET;
                from.sin_addr.s_addr = htonl((127u << 24) | (11u << 16) | ((t + 1) << 8) | 1);
                const int on = 1;
                setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_port = htons(static_cast<std::uint16_t>(opt.port));
                to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                SSL* ssl = SSL_new(opt.tls);
                std::string seen;
                if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                    ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
                    SSL_set_fd(ssl, fd) == 1 && SSL_connect(ssl) == 1) {
                    char buffer[4096];
                    int n = 0;
                    while (seen.find("Enter your name: ") == std::string::npos &&
                           (n = SSL_read(ssl, buffer, sizeof buffer)) > 0)
                        seen.append(buffer, static_cast<std::size_t>(n));
                }
                if (seen.find("Enter your name: ") != std::string::npos) ++done;
                SSL_free(ssl);
                ::close(fd);
            }
        });
    for (auto& t : threads) t.join();
    const double elapsed = seconds(start);
    const double cpu1 = opt.serverPid ? serverCpu(opt.serverPid) : 0;
    std::printf("handshakes count=%d done=%d seconds=%.2f per_s=%.0f cpu_pct=%.1f\n",
                opt.handshakes, done.load(), elapsed, done.load() / elapsed,
                100.0 * (cpu1 - cpu0) / elapsed);
}

// How long the hashes alone take on every core of this machine, hashed as the
// talker's worker hashes them: a process per core, each map of yescrypt's
// work area advised as huge pages. (Threads of one process wait on each
// other's maps: that took half as long again.)
void hashBaseline(int hashes) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    void* shared = ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        std::perror("mmap");
        std::exit(1);
    }
    auto* next = new (shared) std::atomic<int>(0);
    const std::int64_t start = nowNs();
    std::vector<pid_t> children;
    for (unsigned t = 0; t < cores; ++t) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            while ((*next)++ < hashes) yescryptHash(password, "", 5);
            _exit(0);
        }
        if (pid > 0) children.push_back(pid);
    }
    for (const pid_t pid : children) ::waitpid(pid, nullptr, 0);
    std::printf("hashes count=%d cores=%u seconds=%.2f\n", hashes, cores, seconds(start));
}

} // namespace

int main(int argc, char** argv) {
    Options opt;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--proto")
            opt.proto = value == "irc"         ? Proto::irc
                        : value == "websocket" ? Proto::websocket
                                               : Proto::talker;
        else if (key == "--port")
            opt.port = std::atoi(value.c_str());
        else if (key == "--users")
            opt.users = std::atoi(value.c_str());
        else if (key == "--speakers")
            opt.speakers = std::atoi(value.c_str());
        else if (key == "--threads")
            opt.threads = std::atoi(value.c_str());
        else if (key == "--server-pid")
            opt.serverPid = std::atoi(value.c_str());
        else if (key == "--worker-pid")
            opt.workerPid = std::atoi(value.c_str());
        else if (key == "--window")
            opt.window = std::atoi(value.c_str());
        else if (key == "--in-flight")
            opt.loginsInFlight = std::atoi(value.c_str());
        else if (key == "--phase")
            opt.phases.push_back(value);
        else if (key == "--hash-baseline")
            opt.hashBaseline = std::atoi(value.c_str());
        else if (key == "--mccp")
            opt.mccp = value == "1";
        else if (key == "--tls" && value == "1")
            opt.tls = SSL_CTX_new(TLS_client_method());
        else if (key == "--handshakes")
            opt.handshakes = std::atoi(value.c_str());
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (opt.handshakes > 0 && !opt.tls) opt.tls = SSL_CTX_new(TLS_client_method());
    // A write that waits for the handshake is tried again with what has
    // been queued since.
    if (opt.tls)
        SSL_CTX_set_mode(opt.tls,
                         SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (opt.handshakes > 0) {
        handshakeRate(opt);
        return 0;
    }
    if (opt.hashBaseline > 0) {
        hashBaseline(opt.hashBaseline);
        return 0;
    }
    Shared sh(opt);
    sh.expected = opt.users - 1;
    std::vector<std::unique_ptr<Worker>> workers;
    for (int t = 0; t < opt.threads; ++t) workers.push_back(std::make_unique<Worker>(sh));
    for (int i = 0; i < opt.users; ++i)
        workers[static_cast<std::size_t>(i % opt.threads)]->add(i, true);

    const long rss0 = opt.serverPid ? serverRssKb(opt.serverPid) : 0;
    const std::int64_t loginStart = nowNs();
    const double loginCpu0 = opt.serverPid ? serverCpu(opt.serverPid) : 0;
    const double loginWorker0 = opt.workerPid ? processTreeCpu(opt.workerPid) : 0;
    sh.loginSlots = opt.loginsInFlight;
    std::vector<std::thread> threads;
    for (auto& w : workers) threads.emplace_back([&w] { w->run(); });
    const bool allIn = waitForLogins(sh, opt.users, 1800);
    const double loginS = seconds(loginStart);
    const double loginCpu = (opt.serverPid ? serverCpu(opt.serverPid) : 0) - loginCpu0;
    const double loginWorker = (opt.workerPid ? processTreeCpu(opt.workerPid) : 0) - loginWorker0;
    sleepMs(2000); // let the greetings settle before the memory is read
    const long rssN = opt.serverPid ? serverRssKb(opt.serverPid) : 0;
    std::printf("login users=%d logged_in=%d failed=%d complete=%d seconds=%.2f rss0_kb=%ld "
                "rss_kb=%ld per_user_kb=%.2f cpu_s=%.1f worker_cpu_s=%.1f\n",
                opt.users, sh.loggedIn.load(), sh.failed.load(), allIn ? 1 : 0, loginS, rss0, rssN,
                static_cast<double>(rssN - rss0) / opt.users, loginCpu, loginWorker);
    sh.phase = 1;

    for (const std::string& phase : opt.phases) {
        if (!allIn) break;
        if (phase.rfind("rate:", 0) == 0) {
            double rate = 0, duration = 0;
            std::sscanf(phase.c_str(), "rate:%lf:%lf", &rate, &duration);
            PhaseResult r = runPhase(sh, false, rate, duration);
            std::printf("phase name=rate rate=%.0f seconds=%.0f sent=%d deliveries=%llu "
                        "per_s=%.0f lost=%ld cpu_pct=%.1f worker_cpu_pct=%.1f",
                        rate, duration, r.sent, static_cast<unsigned long long>(r.deliveries),
                        r.perSecond, r.lost, r.cpuPct, r.workerCpuPct);
            printLatency(sh.latency);
            std::printf("\n");
        } else if (phase.rfind("flat:", 0) == 0) {
            double duration = 0;
            std::sscanf(phase.c_str(), "flat:%lf", &duration);
            PhaseResult r = runPhase(sh, true, 1, duration);
            std::printf("phase name=flat seconds=%.0f sent=%d deliveries=%llu per_s=%.0f "
                        "lost=%ld cpu_pct=%.1f worker_cpu_pct=%.1f",
                        duration, r.sent, static_cast<unsigned long long>(r.deliveries),
                        r.perSecond, r.lost, r.cpuPct, r.workerCpuPct);
            printLatency(sh.latency);
            std::printf("\n");
        } else if (phase.rfind("burst:", 0) == 0) {
            // Newcomers log on while the others chat; their own deliveries are
            // not counted, and the chat's latency is read for the others.
            int newcomers = 0;
            double rate = 0;
            std::sscanf(phase.c_str(), "burst:%d:%lf", &newcomers, &rate);
            const int before = sh.loggedIn.load() + sh.failed.load();
            sh.phase = 1;
            // The workers take new users only between phases of their loop.
            for (int i = 0; i < newcomers; ++i)
                workers[static_cast<std::size_t>(i % opt.threads)]->add(100000 + i, false);
            std::atomic<bool> burstDone{false};
            double burstS = 0;
            std::thread watch([&] {
                const std::int64_t start = nowNs();
                waitForLogins(sh, before + newcomers, 1800);
                burstS = seconds(start);
                burstDone = true;
            });
            double total = 0;
            double cpuPct = 0;
            double workerCpuPct = 0;
            PhaseResult r;
            {
                // Chat runs until the burst is over, in steps so it ends soon after.
                Histogram all;
                std::uint64_t deliveries = 0;
                long lost = 0;
                do {
                    r = runPhase(sh, false, rate, 2);
                    all.merge(sh.latency);
                    deliveries += r.deliveries;
                    lost += r.lost;
                    cpuPct += r.cpuPct;
                    workerCpuPct += r.workerCpuPct;
                    total += 2;
                } while (!burstDone.load());
                sh.latency = all;
                r.deliveries = deliveries;
                r.lost = lost;
            }
            watch.join();
            std::printf("phase name=burst newcomers=%d seconds=%.2f chat_rate=%.0f "
                        "chat_seconds=%.0f deliveries=%llu lost=%ld cpu_pct=%.1f "
                        "worker_cpu_pct=%.1f",
                        newcomers, burstS, rate, total,
                        static_cast<unsigned long long>(r.deliveries), r.lost, cpuPct / (total / 2),
                        workerCpuPct / (total / 2));
            printLatency(sh.latency);
            std::printf("\n");
        } else if (phase.rfind("soak:", 0) == 0) {
            // The users chat at a steady rate while the churners come and go;
            // one line a minute shows the server's memory and descriptors.
            int minutes = 0, churners = 0;
            double rate = 0;
            std::sscanf(phase.c_str(), "soak:%d:%d:%lf", &minutes, &churners, &rate);
            // A line is lost only for a user who is on: one whose logon failed
            // would count against every line for half an hour.
            sh.expected = sh.loggedIn.load() - 1;
            for (int i = 0; i < churners; ++i)
                workers[static_cast<std::size_t>(i % opt.threads)]->add(200000 + i, false, true);
            for (int minute = 1; minute <= minutes; ++minute) {
                const PhaseResult r = runPhase(sh, false, rate, 55);
                std::printf("soak minute=%d rss_kb=%ld fds=%d churn_logons=%d churn_failed=%d "
                            "deliveries=%llu lost=%ld cpu_pct=%.1f",
                            minute, opt.serverPid ? serverRssKb(opt.serverPid) : 0,
                            opt.serverPid ? serverFds(opt.serverPid) : 0, sh.churnLogons.load(),
                            sh.churnFailed.load(), static_cast<unsigned long long>(r.deliveries),
                            r.lost, r.cpuPct);
                printLatency(sh.latency);
                std::printf("\n");
            }
        }
    }
    sh.phase = 4;
    for (auto& t : threads) t.join();
    return allIn ? 0 : 1;
}

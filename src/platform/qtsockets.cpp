#include "platform/qtsockets.h"

#include <QEvent>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <array>
#include <cerrno>
#include <functional>
#include <map>
#include <sys/socket.h>

namespace {

// A reverse lookup slower than this is given up; the address serves instead.
constexpr int lookupLimitMs = 5000;
// A closing connection whose peer stops reading is dropped after this long.
constexpr int lingerLimitMs = 60000;
// Unsent output a connection may hold before it is dropped.
constexpr qint64 queueLimitBytes = 8 * 1024 * 1024;
constexpr const char* peerProperty = "fenmarrowPeer";

std::string addressText(const QHostAddress& address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return (isV4 ? QHostAddress(v4) : address).toString().toStdString();
}

bool validListener(int listener) {
    return listener >= telnetListener && listener <= webListener;
}

// Notes the peer's address while a waiting connection is still open: Qt forgets
// it once the peer has gone, which may happen before the server takes it.
class PortListener : public QTcpServer {
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setProperty(peerProperty,
                            QString::fromStdString(addressText(socket->peerAddress())));
        addPendingConnection(socket);
    }
};

// Sits on the read notifier of a connected socket and notes a pending reset
// (taking the socket's error, which Qt would read as an orderly close).
class ResetFilter : public QObject {
public:
    using QObject::QObject;
    std::function<void()> onReset;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::SockAct) {
            auto* notifier = static_cast<QSocketNotifier*>(watched);
            int error = 0;
            socklen_t size = sizeof error;
            if (::getsockopt(static_cast<int>(notifier->socket()), SOL_SOCKET, SO_ERROR, &error,
                             &size) == 0 &&
                error == ECONNRESET && onReset)
                onReset();
        }
        return false;
    }
};

} // namespace

struct QtSocketLayer::State {
    struct Connection {
        QTcpSocket* socket = nullptr; // null once closed by the server
        std::string address;
        std::string hostName;
        bool lookupRunning = false;
        bool announced = false; // the server knows the connection is up
        bool goneScheduled = false;
        bool errorScheduled = false;
        bool reset = false;    // the peer reset the connection
        bool finished = false; // no more events
    };

    // Receives every signal and owns the sockets and listeners; declared first so
    // that it goes last, taking any queued deliveries with it.
    QObject hub;
    SocketEvents* events = nullptr;
    std::array<PortListener*, 3> listeners{};
    std::map<int, Connection> conns;
    int lastConn = 0;

    Connection* find(int conn) {
        auto it = conns.find(conn);
        return it == conns.end() ? nullptr : &it->second;
    }

    // The connection when an event for it may still be delivered.
    Connection* target(int conn) {
        Connection* c = find(conn);
        return c && c->socket && !c->finished && events ? c : nullptr;
    }

    // Events that Qt may raise inside our own calls are delivered from the loop,
    // so that the server never hears of a connection before it has its number.
    template <typename F> void later(F f) {
        QMetaObject::invokeMethod(&hub, std::move(f), Qt::QueuedConnection);
    }

    void watch(int conn, QTcpSocket* socket) {
        QObject::connect(socket, &QIODevice::readyRead, &hub, [this, conn] { drain(conn); });
        QObject::connect(socket, &QAbstractSocket::connected, &hub, [this, conn, socket] {
            watchForReset(conn, socket);
            later([this, conn] { announce(conn); });
        });
        QObject::connect(socket, &QAbstractSocket::stateChanged, &hub,
                         [this, conn](QAbstractSocket::SocketState state) {
                             if (state == QAbstractSocket::UnconnectedState) scheduleGone(conn);
                         });
        // Every failure is an error event, a connect that never completed and a
        // reset included; only the peer's orderly close is not.
        QObject::connect(socket, &QAbstractSocket::errorOccurred, &hub,
                         [this, conn](QAbstractSocket::SocketError error) {
                             Connection* c = find(conn);
                             if (!c || c->errorScheduled || c->finished) return;
                             if (error == QAbstractSocket::RemoteHostClosedError && !c->reset)
                                 return;
                             c->errorScheduled = true;
                             later([this, conn] { deliverError(conn); });
                         });
    }

    // Qt reads a reset as an orderly close. The socket's pending error tells
    // the two apart, so it is taken before Qt's read notifier reads the socket.
    void watchForReset(int conn, QTcpSocket* socket) {
        for (QSocketNotifier* notifier : socket->findChildren<QSocketNotifier*>()) {
            if (notifier->type() != QSocketNotifier::Read) continue;
            auto* filter = new ResetFilter(notifier);
            filter->onReset = [this, conn] {
                if (Connection* c = find(conn)) c->reset = true;
            };
            notifier->installEventFilter(filter);
        }
    }

    // The error goes before the close that follows it.
    void deliverError(int conn) {
        Connection* c = target(conn);
        if (!c) return;
        events->onError(conn);
    }

    void drain(int conn) {
        Connection* c = target(conn);
        if (c && c->announced && c->socket->bytesAvailable() > 0) events->onData(conn);
    }

    void announce(int conn) {
        Connection* c = target(conn);
        if (!c) return;
        c->announced = true;
        c->address = addressText(c->socket->peerAddress());
        c->socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        events->onConnected(conn);
        drain(conn);
    }

    // What arrived, or ended, while an accepted connection was still waiting.
    void catchUp(int conn) {
        drain(conn);
        Connection* c = target(conn);
        if (c && c->socket->state() == QAbstractSocket::UnconnectedState) scheduleGone(conn);
    }

    void scheduleGone(int conn) {
        Connection* c = find(conn);
        if (!c || c->goneScheduled || c->finished) return;
        c->goneScheduled = true;
        // Queued after the error event Qt raised with the state change.
        later([this, conn] { later([this, conn] { deliverGone(conn); }); });
    }

    // Data that came with the peer's close is reported before the close.
    void deliverGone(int conn) {
        drain(conn);
        Connection* c = target(conn);
        if (!c) return;
        c->finished = true;
        stopLookup(*c);
        events->onPeerClosed(conn);
    }

    void startLookup(int conn) {
        Connection& c = conns[conn];
        c.lookupRunning = true;
        QHostInfo::lookupHost(QString::fromStdString(c.address), &hub,
                              [this, conn](const QHostInfo& info) {
                                  Connection* c = find(conn);
                                  if (!c || !c->lookupRunning) return;
                                  c->lookupRunning = false;
                                  std::string name;
                                  if (info.error() == QHostInfo::NoError)
                                      name = QUrl::toAce(info.hostName()).toStdString();
                                  if (name == c->address) name.clear();
                                  c->hostName = name;
                                  if (target(conn)) events->onHostName(conn, name);
                              });
        QTimer::singleShot(lookupLimitMs, &hub, [this, conn] {
            Connection* c = find(conn);
            if (!c || !c->lookupRunning) return;
            stopLookup(*c);
            if (target(conn)) events->onHostName(conn, "");
        });
    }

    // The lookup is left to finish and its answer ignored: aborting one leaks in Qt,
    // and cannot stop a query already under way anyway.
    static void stopLookup(Connection& c) { c.lookupRunning = false; }

    // Cuts a socket loose from the server: it sends what is queued, closes and
    // deletes itself, without reporting anything.
    void detach(QTcpSocket* socket) {
        socket->disconnect(&hub);
        QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(lingerLimitMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        socket->disconnectFromHost();
        if (socket->state() == QAbstractSocket::UnconnectedState) socket->deleteLater();
    }
};

QtSocketLayer::QtSocketLayer() : s(std::make_unique<State>()) {}

QtSocketLayer::~QtSocketLayer() {
    s->events = nullptr;
    for (auto& entry : s->conns) State::stopLookup(entry.second);
    for (QObject* child : s->hub.children()) {
        child->disconnect(&s->hub);
        // Hand the kernel what is still queued (goodbyes at close-down) before the
        // sockets go.
        if (auto* socket = qobject_cast<QTcpSocket*>(child)) socket->flush();
    }
}

void QtSocketLayer::setEvents(SocketEvents* events) {
    s->events = events;
}

bool QtSocketLayer::listen(int listener, std::uint16_t port) {
    if (!validListener(listener)) return false;
    closeListener(listener);
    PortListener*& server = s->listeners[listener];
    if (!server) {
        server = new PortListener(&s->hub);
        QObject::connect(server, &QTcpServer::newConnection, &s->hub, [st = s.get(), listener] {
            if (st->events) st->events->onConnectionWaiting(listener);
        });
    }
    return server->listen(QHostAddress::Any, port);
}

std::string QtSocketLayer::listenError(int listener) const {
    if (!validListener(listener) || !s->listeners[listener]) return "no such listener";
    return s->listeners[listener]->errorString().toStdString();
}

void QtSocketLayer::closeListener(int listener) {
    if (!validListener(listener) || !s->listeners[listener]) return;
    PortListener* server = s->listeners[listener];
    server->close();
    while (QTcpSocket* waiting = server->nextPendingConnection()) {
        waiting->abort();
        waiting->deleteLater();
    }
}

bool QtSocketLayer::isListening(int listener) const {
    return validListener(listener) && s->listeners[listener] &&
           s->listeners[listener]->isListening();
}

std::uint16_t QtSocketLayer::listenerPort(int listener) const {
    return isListening(listener) ? s->listeners[listener]->serverPort() : 0;
}

int QtSocketLayer::accept(int listener) {
    if (!validListener(listener) || !s->listeners[listener]) return -1;
    QTcpSocket* socket = s->listeners[listener]->nextPendingConnection();
    if (!socket) return -1;
    socket->setParent(&s->hub);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const int conn = ++s->lastConn;
    State::Connection& c = s->conns[conn];
    c.socket = socket;
    c.address = socket->property(peerProperty).toString().toStdString();
    c.announced = true;
    s->watch(conn, socket);
    s->watchForReset(conn, socket);
    s->later([st = s.get(), conn] { st->catchUp(conn); });
    s->startLookup(conn);
    return conn;
}

void QtSocketLayer::refuse(int listener) {
    if (!validListener(listener) || !s->listeners[listener]) return;
    if (QTcpSocket* socket = s->listeners[listener]->nextPendingConnection()) {
        socket->abort();
        socket->deleteLater();
    }
}

int QtSocketLayer::connectTo(const std::string& host, std::uint16_t port) {
    auto* socket = new QTcpSocket(&s->hub);
    const int conn = ++s->lastConn;
    s->conns[conn].socket = socket;
    s->watch(conn, socket);
    socket->connectToHost(QString::fromStdString(host), port);
    return conn;
}

std::string QtSocketLayer::read(int conn) {
    State::Connection* c = s->find(conn);
    if (!c || !c->socket) return {};
    return c->socket->readAll().toStdString();
}

bool QtSocketLayer::write(int conn, std::string_view bytes) {
    if (!isConnected(conn)) return false;
    QTcpSocket* socket = s->find(conn)->socket;
    const auto size = static_cast<qint64>(bytes.size());
    if (socket->write(bytes.data(), size) != size) return false;
    // A peer that reads nothing must not make the server hold its output
    // without end: past the limit the connection is dropped as if it closed.
    if (socket->bytesToWrite() > queueLimitBytes) {
        socket->abort();
        s->scheduleGone(conn);
        return false;
    }
    return true;
}

void QtSocketLayer::close(int conn) {
    State::Connection* c = s->find(conn);
    if (!c || !c->socket) return;
    State::stopLookup(*c);
    s->detach(c->socket);
    c->socket = nullptr;
    c->finished = true;
}

void QtSocketLayer::release(int conn) {
    State::Connection* c = s->find(conn);
    if (!c) return;
    State::stopLookup(*c);
    if (c->socket) s->detach(c->socket);
    s->conns.erase(conn);
}

std::string QtSocketLayer::connectionError(int conn) const {
    State::Connection* c = s->find(conn);
    return c && c->socket ? c->socket->errorString().toStdString() : "reason unknown";
}

bool QtSocketLayer::isConnected(int conn) const {
    State::Connection* c = s->find(conn);
    return c && c->socket && c->socket->state() == QAbstractSocket::ConnectedState;
}

std::string QtSocketLayer::peerAddress(int conn) const {
    State::Connection* c = s->find(conn);
    return c ? c->address : std::string();
}

std::string QtSocketLayer::peerHostName(int conn) const {
    State::Connection* c = s->find(conn);
    return c ? c->hostName : std::string();
}

std::string QtSocketLayer::localAddress() const {
    for (const QHostAddress& address : QNetworkInterface::allAddresses())
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            return address.toString().toStdString();
    return "127.0.0.1";
}

std::string QtSocketLayer::localHostName() const {
    return QHostInfo::localHostName().toStdString();
}

std::string QtSocketLayer::version() const {
    return std::string("Qt ") + qVersion();
}

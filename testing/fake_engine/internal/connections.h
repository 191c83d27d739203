// The engine's records of its clients: one per command connection (mode 10001) and one per
// subscription connection (mode 10002), keyed by client id (the slot on the listening
// transport, so the two kinds never share an id). The initialize request links a command
// connection to its subscription connection. When either of a linked pair goes, the engine
// forgets both: the other connection stays open but is "ended" (no answers, no messages).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "modules/tracker/modules/transport/transport.h"
#include "testing/fake_engine/fake_engine_knobs.h"
#include "testing/fake_engine/internal/vysp_codec.h"

namespace irvos::testing::fake_engine {

struct CommandConnection {
    int client = -1;
    int32_t process_id = 0;
    std::string url;        // set by initialize
    int subscription = -1;  // the linked subscription connection; -1 until initialize
    std::set<FakeSubscription> subscribed;
    bool ended = false;
    std::unique_ptr<VyspCodec> codec = std::make_unique<VyspCodec>();  // requests in, answers out
};

struct SubscriptionConnection {
    int client = -1;
    uint32_t message_counter = 0;  // the transaction id of the last message sent
    int command = -1;              // the linked command connection; -1 until initialize
    bool ended = false;
    std::unique_ptr<VyspCodec> codec = std::make_unique<VyspCodec>();  // messages out
};

class ConnectionTable {
public:
    void add_command(int client, int32_t process_id);
    void add_subscription(int client);
    // Forgets a connection that has gone and ends its linked partner; answers the connection's
    // mode, none when it was unknown.
    std::optional<transport_mode_t> remove(int client);

    CommandConnection* command(int client);
    SubscriptionConnection* subscription(int client);
    void link(CommandConnection& command, SubscriptionConnection& subscription);
    // The engine forgets the client: its command connection and its linked subscription
    // connection are ended.
    void end(CommandConnection& command);

    // Command connections (not ended) that hold `kind`, by client id.
    std::vector<int> subscribers(FakeSubscription kind) const;
    // The subscription connection a message of `kind` reaches for each subscriber, or with
    // `every` each subscription connection that is not ended.
    std::vector<SubscriptionConnection*> recipients(FakeSubscription kind, bool every);
    std::vector<int> clients() const;
    size_t size() const { return commands_.size() + subscriptions_.size(); }

private:
    std::map<int, CommandConnection> commands_;
    std::map<int, SubscriptionConnection> subscriptions_;
};

}  // namespace irvos::testing::fake_engine

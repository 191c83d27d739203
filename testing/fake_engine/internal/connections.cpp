// The engine's client records.
#include "testing/fake_engine/internal/connections.h"

namespace irvos::testing::fake_engine {

// Holds the client records in two maps and the links between them. A record starts unlinked;
// link() stores the partner's client id on each side, not a pointer, so a partner that has been
// removed is looked up as null. When one of a pair goes, remove() erases its record and leaves the
// partner's in place, marked ended. Adding an id again replaces the old record, link and ended
// mark included.
void ConnectionTable::add_command(int client, int32_t process_id) {
    CommandConnection connection;
    connection.client = client;
    connection.process_id = process_id;
    commands_.insert_or_assign(client, std::move(connection));
}

void ConnectionTable::add_subscription(int client) {
    SubscriptionConnection connection;
    connection.client = client;
    subscriptions_.insert_or_assign(client, std::move(connection));
}

std::optional<transport_mode_t> ConnectionTable::remove(int client) {
    if (auto found = commands_.find(client); found != commands_.end()) {
        // The partner is looked up before the erase, because its id lives in the record that is
        // about to go.
        if (SubscriptionConnection* partner = subscription(found->second.subscription)) {
            partner->ended = true;
        }
        commands_.erase(found);
        return TRANSPORT_MODE_SERVICE_COMMANDS;
    }
    if (auto found = subscriptions_.find(client); found != subscriptions_.end()) {
        if (CommandConnection* partner = command(found->second.command)) {
            // The command record keeps its subscribed set here, unlike in end(); subscribers()
            // skips it because it checks ended first.
            partner->ended = true;
        }
        subscriptions_.erase(found);
        return TRANSPORT_MODE_SERVICE_SUBSCRIPTIONS;
    }
    return std::nullopt;
}

// The pointer refers into the map, so it stays good while other clients come and go, but not after
// this client is removed.
CommandConnection* ConnectionTable::command(int client) {
    auto found = commands_.find(client);
    return found == commands_.end() ? nullptr : &found->second;
}

SubscriptionConnection* ConnectionTable::subscription(int client) {
    auto found = subscriptions_.find(client);
    return found == subscriptions_.end() ? nullptr : &found->second;
}

void ConnectionTable::link(CommandConnection& command, SubscriptionConnection& subscription) {
    command.subscription = subscription.client;
    subscription.command = command.client;
}

void ConnectionTable::end(CommandConnection& command) {
    command.ended = true;
    command.subscribed.clear();
    // Null when initialize has not linked a subscription connection, or when that connection has
    // already been removed.
    if (SubscriptionConnection* partner = subscription(command.subscription)) {
        partner->ended = true;
    }
}

std::vector<int> ConnectionTable::subscribers(FakeSubscription kind) const {
    std::vector<int> found;
    for (const auto& [client, connection] : commands_) {
        if (!connection.ended && connection.subscribed.contains(kind)) {
            found.push_back(client);
        }
    }
    return found;
}

std::vector<SubscriptionConnection*> ConnectionTable::recipients(FakeSubscription kind, bool every) {
    std::vector<SubscriptionConnection*> found;
    if (every) {
        for (auto& [client, connection] : subscriptions_) {
            if (!connection.ended) {
                found.push_back(&connection);
            }
        }
        return found;
    }
    for (int client : subscribers(kind)) {
        // at() finds its entry, since subscribers() has just read these ids from the same map.
        SubscriptionConnection* linked = subscription(commands_.at(client).subscription);
        if (linked != nullptr && !linked->ended) {
            found.push_back(linked);
        }
    }
    return found;
}

// Lists command connections first, then subscription connections, each in rising id order, ended
// ones included.
std::vector<int> ConnectionTable::clients() const {
    std::vector<int> all;
    for (const auto& entry : commands_) {
        all.push_back(entry.first);
    }
    for (const auto& entry : subscriptions_) {
        all.push_back(entry.first);
    }
    return all;
}

}  // namespace irvos::testing::fake_engine

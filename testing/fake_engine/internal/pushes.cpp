// Subscription messages on demand: each recipient's message carries that connection's next
// message number as its transaction id, as the engine numbers every message it sends there.
#include "testing/fake_engine/internal/engine_server.h"

namespace irvos::testing::fake_engine {

size_t EngineServer::push(FakeSubscription kind, const PushOptions& options, const MessageBuild& build) {
    auto written = std::make_shared<Countdown>();
    size_t recipients = 0;
    {
        std::lock_guard lock(mutex_);
        const Clock::time_point now = Clock::now();
        for (SubscriptionConnection* to : connections_.recipients(kind, options.to_every_subscription_connection)) {
            const uint32_t id = ++to->message_counter;
            const Frame frame = to->codec->build(
                [&](vysp_context_t* context, vysp_send_func_t send, void* user) { return build(context, id, send, user); });
            if (frame.empty()) {
                continue;
            }
            output_.add(to->client, cut_frame(frame, options.split, now, written));
            ++recipients;
        }
    }
    wake();
    written->wait(kServerPatience);
    return recipients;
}

size_t EngineServer::release_held() {
    auto written = std::make_shared<Countdown>();
    size_t released = 0;
    {
        std::lock_guard lock(mutex_);
        released = output_.release_held(Clock::now(), written);
    }
    wake();
    written->wait(kServerPatience);
    return released;
}

}  // namespace irvos::testing::fake_engine

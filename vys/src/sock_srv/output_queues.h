// The socket server's output side: one bounded queue per client connection, so that no sender
// ever waits for a peer. A send goes straight to the client's socket without waiting (MSG_DONTWAIT)
// when nothing of the client waits before it; what the socket does not take at once waits in the
// client's queue, and a writer thread of its own ("sock_srv writer") sends it as the socket takes
// more. A client whose queue would hold more than its bound takes no data: it is dropped, the
// others never wait for it. The bound counts each queued frame's bytes and its bookkeeping, so
// that it bounds the memory the client holds.
//
// Sockets are opened and closed by the server's own thread (the transport's receive); it reports
// them here with open() and close() and disconnects the clients that take_drops() names.
//
// Lock: `mutex_` guards every queue and the writer's list. No socket call waits, and none is made
// while it is held: the one that writes to a client marks it `writing`, and close() waits for
// that write to end before the server's thread closes the socket.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "vys/src/engine_log/vys_log.h"

namespace irvos::vys {

class OutputQueues {
public:
    // `wake_server` wakes the server's thread (from any thread) when a client is to be dropped.
    OutputQueues(size_t max_queued_bytes, const vys_custom_log_t& log, std::function<void()> wake_server);
    ~OutputQueues();
    OutputQueues(const OutputQueues&) = delete;
    OutputQueues& operator=(const OutputQueues&) = delete;

    // Starts the writer; false when its wake-up or thread cannot be made.
    bool start();
    // Ends the writer (queued bytes stay unsent).
    void stop();

    // The server's thread: a client connected on `socket`, or its connection is about to close.
    void open(int client, int socket);
    void close(int client);

    // Any thread: queues the whole block for the client; `size`, or 0 when the client is unknown,
    // closed, gone, or dropped now because its queue would outgrow the bound.
    size_t send(int client, const void* data, size_t size);
    // Any thread: asks the server's thread to disconnect the client.
    void drop(int client);
    // The server's thread: the clients to disconnect now.
    std::vector<int> take_drops();

private:
    struct Queue {
        int socket = -1;
        bool open = false;
        bool writing = false;  // someone sends on `socket` outside the lock
        bool listed = false;   // in waiting_
        bool drop = false;
        std::list<std::vector<uint8_t>> frames;  // whole frames, oldest first
        size_t front_sent = 0;                   // bytes of the first frame already sent
        size_t queued = 0;                       // bytes waiting in `frames`
    };

    Queue* find(int client);
    // Under the lock: the client's connection is over for sending; the server's thread is asked to
    // drop it (wake it after the lock).
    void give_up(int client, Queue& queue);
    // Under the lock: forgets the queued bytes, unless a write from them is under way (its writer
    // forgets them when it ends).
    static void discard(Queue& queue);
    void list(int client, Queue& queue);
    // Sends what the client's socket takes now; false when the client is gone or was closed.
    bool flush(std::unique_lock<std::mutex>& lock, int client, Queue& queue);
    void wake_writer();
    void writer();

    const size_t max_queued_bytes_;
    const vys_custom_log_t log_;
    const std::function<void()> wake_server_;

    std::mutex mutex_;
    std::condition_variable written_;  // a `writing` mark was cleared
    std::deque<Queue> queues_;         // by client index; grows at its end, so a Queue stays put
    std::vector<int> waiting_;         // clients with queued bytes
    std::vector<int> drops_;           // clients to disconnect (those still marked `drop`)
    bool stopping_ = false;
    int wakeup_ = -1;  // eventfd of the writer
    std::thread writer_;
};

// Sends as much of the block as the socket takes now, never waiting: the count, or -1 when the
// peer has gone.
ssize_t send_available(int socket, const uint8_t* data, size_t size);

}  // namespace irvos::vys

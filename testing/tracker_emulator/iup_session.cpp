// The tracker's side of one iup connection.
#include "testing/tracker_emulator/internal/iup_session.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "testing/tracker_emulator/internal/iup_shared.h"

namespace irvos::testing {
namespace {

// Reads one connection's byte stream, cuts it into 20-byte commands and upload images, and answers
// each command from the shared state. on_readable() feeds the image of a running upload first and
// passes the rest to handle_input(), which calls answer() per command and upload_complete() once
// an image is whole. Knobs and records live in IupShared under its mutex; the input buffer and the
// upload belong to this connection. A false result at any level travels up to the server, which
// then closes the connection.
constexpr size_t kReadSize = 65536;
// Limits each wait for room, not the whole write: a peer that keeps reading a little may hold a
// write for longer.
constexpr int kWritableWaitMs = 5000;

// Writes all of `bytes` to a non-blocking socket, waiting for room when it is full.
bool write_all(int fd, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error result; without it SIGPIPE
        // would end the process by default.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes = bytes.subspan(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            // Also positive when the socket has failed; the next send then reports the error. A
            // timeout gives 0 and ends the write as failed.
            if (poll(&p, 1, kWritableWaitMs) > 0) {
                continue;
            }
        }
        return false;
    }
    return true;
}

void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

IupSession::IupSession(usbhost::UniqueFd fd, uint64_t id, std::shared_ptr<IupShared> shared)
    : fd_(std::move(fd)), id_(id), shared_(std::move(shared)) {}

bool IupSession::on_readable() {
    uint8_t buffer[kReadSize];
    const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) {
        return false;
    }
    if (n < 0) {
        // Nothing to read just now, or an interrupted call, keeps the connection; any other error
        // closes it.
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
    std::span<const uint8_t> bytes(buffer, static_cast<size_t>(n));
    // input_ is empty while an image is still due, since handle_input() has moved all it held into
    // the image. So new bytes can go to the image directly without overtaking older ones.
    if (uploading_) {
        // The image goes straight into the upload; what follows it is the next command.
        const size_t taken = std::min<size_t>(image_remaining_, bytes.size());
        image_.insert(image_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
        image_remaining_ -= static_cast<uint32_t>(taken);
        bytes = bytes.subspan(taken);
        if (image_remaining_ == 0 && !upload_complete()) {
            return false;
        }
    }
    input_.insert(input_.end(), bytes.begin(), bytes.end());
    return handle_input();
}

bool IupSession::handle_input() {
    size_t used = 0;
    bool open = true;
    // One read may hold several commands or part of one. With 50 bytes, an upload of 10 image
    // bytes uses 20 + 10, and the last 20 are the next command; fewer than 20 left over stay in
    // input_ for the next read.
    while (open && input_.size() - used >= iup::kCommandSize) {
        const std::span<const uint8_t, iup::kCommandSize> bytes(input_.data() + used, iup::kCommandSize);
        const iup::Command command = iup::read_command(bytes);
        used += iup::kCommandSize;
        if (command.marker != 1) {
            return false;  // not the protocol: nothing after it can be read
        }
        // Recorded before it is answered, so a client that has its response can rely on the
        // command being in the record.
        shared_->record([&](IupSeen& seen) {
            seen.commands.push_back({id_, command.type, command.argument, {bytes.begin(), bytes.end()}});
        });
        open = answer(command);
        if (open && uploading_) {
            // The image follows its command in the same stream.
            const size_t taken = std::min<size_t>(image_remaining_, input_.size() - used);
            image_.insert(image_.end(), input_.begin() + static_cast<std::ptrdiff_t>(used),
                          input_.begin() + static_cast<std::ptrdiff_t>(used + taken));
            image_remaining_ -= static_cast<uint32_t>(taken);
            used += taken;
            // Also true at once for an announced size of 0, which completes with an empty image
            // and needs no further read.
            if (image_remaining_ == 0) {
                open = upload_complete();
            }
        }
    }
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(std::min(used, input_.size())));
    return open;
}

bool IupSession::answer(const iup::Command& command) {
    std::unique_lock lock(shared_->mutex);
    const bool silent = shared_->silent;
    std::vector<uint8_t> out;
    switch (command.type) {
        case iup::kVersion:
            out = iup::version_response();
            break;
        case iup::kState:
            out = iup::state_response(shared_->device_state, shared_->progress);
            break;
        case iup::kUpload:
            // An image of exactly the limit is still accepted.
            if (command.argument > kIupLargestImage) {
                lock.unlock();
                if (!silent) {
                    (void)write(iup::header(iup::kUpload, iup::kInvalidParameter));
                }
                return false;  // the image that follows cannot be told from commands
            }
            uploading_ = true;
            // A new upload gives up the earlier image right away, even if the new one never
            // completes.
            image_ready_ = false;
            image_remaining_ = command.argument;
            image_.clear();
            for (const IupStateReport& report : shared_->upload_script.during) {
                append(out, iup::state_response(report.device_state, report.progress));
            }
            break;
        case iup::kUpgrade:
            // image_ready_ belongs to this connection, so an image uploaded on another one does
            // not count here.
            if (!image_ready_) {
                out = iup::header(iup::kUpgrade, iup::kOperationFailed);  // nothing uploaded to install
            } else if (shared_->upgrade_status != iup::kOk) {
                // The image stays ready after a refusal, so the client can ask again without a new
                // upload.
                out = iup::header(iup::kUpgrade, shared_->upgrade_status);
            } else {
                // One upload serves one upgrade; a second upgrade command fails until another
                // image has arrived.
                image_ready_ = false;
                if (!shared_->firmware_after_upgrade.empty()) {
                    shared_->firmware_version = shared_->firmware_after_upgrade;
                }
                shared_->device_state = 0;
                shared_->progress = 0;
                ++shared_->seen.upgrades;
                out = iup::header(iup::kUpgrade, iup::kOk);
            }
            break;
        case iup::kFactoryReset:
            out = iup::header(iup::kFactoryReset, iup::kOk);
            break;
        case iup::kMetadata:
            out = iup::metadata_response(shared_->platform_type, shared_->firmware_version, shared_->generation);
            break;
        default:
            out = iup::header(command.type, iup::kNotSupported);
            break;
    }
    // Released before writing, because write() locks the same mutex and may sleep between pieces.
    lock.unlock();
    shared_->changed.notify_all();
    // Silence only holds back the answer: the state changes above have already happened. An upload
    // command without scripted reports leaves out empty, and the connection simply stays open for
    // the image.
    return silent || out.empty() || write(out);
}

bool IupSession::upload_complete() {
    uploading_ = false;
    image_ready_ = true;
    std::vector<uint8_t> out;
    bool silent = false;
    {
        std::lock_guard lock(shared_->mutex);
        silent = shared_->silent;
        // Stored before the response goes out, so a client that has seen the response finds its
        // image in the record.
        shared_->seen.uploaded_image = image_;
        for (const IupStateReport& report : shared_->upload_script.before_response) {
            append(out, iup::state_response(report.device_state, report.progress));
        }
        // All reports and the response share one buffer and so one write() call, in the order
        // before, response, after.
        append(out, iup::header(iup::kUpload, iup::kOk));
        for (const IupStateReport& report : shared_->upload_script.after_response) {
            append(out, iup::state_response(report.device_state, report.progress));
        }
    }
    shared_->changed.notify_all();
    return silent || write(out);
}

bool IupSession::write(std::span<const uint8_t> bytes) {
    WriteMode mode = WriteMode::kWhole;
    {
        std::lock_guard lock(shared_->mutex);
        // Copied out so that the mutex is not held through the sends and sleeps below; a change of
        // mode takes effect with the next write.
        mode = shared_->write_mode;
    }
    switch (mode) {
        case WriteMode::kWhole:
            return write_all(fd_.get(), bytes);
        case WriteMode::kSplit: {
            // A bare 20-byte header goes out as 10 and 10 bytes; for an odd size the second part
            // is the longer one.
            const size_t half = bytes.size() / 2;
            if (!write_all(fd_.get(), bytes.first(half))) {
                return false;
            }
            std::this_thread::sleep_for(kSplitGap);  // pacing the wire, not waiting for a result
            return write_all(fd_.get(), bytes.subspan(half));
        }
        case WriteMode::kByteAtATime:
            for (size_t i = 0; i < bytes.size(); ++i) {
                // The gap comes between bytes only: a 28-byte state response has 27 gaps and none
                // before its first byte.
                if (i != 0) {
                    std::this_thread::sleep_for(kByteGap);
                }
                if (!write_all(fd_.get(), bytes.subspan(i, 1))) {
                    return false;
                }
            }
            return true;
    }
    return false;
}

}  // namespace irvos::testing

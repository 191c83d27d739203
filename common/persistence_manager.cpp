// The manager's life: the database file and its tables, the watch on the file and the change
// notification. The operations on profiles and on the per-tracker settings are in
// persistence_profiles.cpp and persistence_settings.cpp.
#include "common/persistence_manager.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "common/dispatch_utils.h"
#include "common/internal/config_store.h"
#include "common/system_log.h"
#include "platform/access/local_endpoint.h"
#include "platform/dispatch/file_source.h"
#include "platform/dispatch/queue.h"
#include "platform/paths/paths.h"

using irvos::common::write_system_log;
namespace internal = irvos::common::internal;
namespace sqlquery = irvos::sqlquery;

namespace {

// Subscribers hear of a burst of writes at most this often.
constexpr std::int64_t kNotificationDelayMs = 1000;

// Creates the empty database file, reachable only by its owner and the endpoint group; the
// outcome is not examined (a missing folder shows at the first connection). The mode and group
// are set on the descriptor of the file just made, never again through its name.
void create_database_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
    if (fd < 0) {
        return;
    }
    std::string warning;
    if (irvos::access::restrict_local_endpoint(fd, path, &warning) != irvos::access::EndpointAccess::kRestricted) {
        write_system_log(LOG_WARNING, warning);
    }
    ::close(fd);
}

}  // namespace

struct PersistenceManager::Watch {
    irvos::dispatch::FileSource source;
};

const std::string& PersistenceManager::databasePath() {
    static const std::string kPath = (irvos::paths::app_support_dir() / "Irvos/Preferences/profiles.sqlite3").string();
    return kPath;
}

std::shared_ptr<PersistenceManager> PersistenceManager::create(std::string connectionString) {
    auto manager = std::make_shared<PersistenceManager>(Passkey(), std::move(connectionString));
    manager->startWatching();
    return manager;
}

PersistenceManager::PersistenceManager(Passkey, std::string connectionString)
    : connectionString_(std::move(connectionString)) {
    std::error_code ignored;
    const bool existed = std::filesystem::exists(connectionString_, ignored);
    if (!existed) {
        create_database_file(connectionString_);
    }
    // The watch observes from here on, so the tables made below count as a write. In
    // write-ahead-log mode (another program's doing) a write reaches the log, and the file only
    // at a checkpoint, which a reader that keeps a transaction open holds off: writes to the log
    // count as well.
    try {
        const std::string log = std::filesystem::path(connectionString_).filename().string() + "-wal";
        databaseWatcher_ = std::make_unique<Watch>(Watch{
            irvos::dispatch::FileSource::watch_file(connectionString_, irvos::dispatch::global_queue(), {log})});
    } catch (const std::exception&) {
        // No file to watch: no notification will come.
    }
    if (existed) {
        return;
    }
    std::optional<sqlquery::Connection> connection = internal::open_connection(connectionString_, sqlquery::Access::read_write);
    if (!connection) {
        return;
    }
    try {
        internal::create_tables(*connection);
    } catch (const std::exception& error) {
        write_system_log(LOG_ERR, std::string("Error creating config database: ") + error.what());
    }
}

PersistenceManager::~PersistenceManager() = default;

void PersistenceManager::startWatching() {
    if (databaseWatcher_ == nullptr) {
        return;
    }
    // The watch's handler holds the trigger, and the trigger's action this manager: a watched
    // manager lives until the process ends.
    std::function<void()> trigger = DispatchUtils::debounce(kNotificationDelayMs, irvos::dispatch::main_queue(),
                                                            [self = shared_from_this()] { self->handleConfigDatabaseUpdated(); });
    databaseWatcher_->source.set_event_handler(std::move(trigger));
    databaseWatcher_->source.resume();
}

void PersistenceManager::createDatabase() const {
    std::string reason;
    std::optional<sqlquery::Connection> connection =
        internal::open_connection(connectionString_, sqlquery::Access::read_write, &reason);
    if (!connection) {
        throw std::runtime_error(reason);
    }
    internal::create_tables(*connection);
}

void PersistenceManager::subscribeConfigUpdates(std::shared_ptr<ConfigUpdatedDelegate> subscriber) {
    if (subscriber == nullptr) {
        return;
    }
    const std::lock_guard lock(delegatesMutex_);
    configUpdatedDelegates_.push_back(std::move(subscriber));
}

void PersistenceManager::unsubscribeConfigUpdates(const std::shared_ptr<ConfigUpdatedDelegate>& subscriber) {
    if (subscriber == nullptr) {
        return;
    }
    const std::lock_guard lock(delegatesMutex_);
    const auto found = std::find_if(configUpdatedDelegates_.begin(), configUpdatedDelegates_.end(),
                                    [&](const auto& listed) { return listed->isEqual(*subscriber); });
    if (found != configUpdatedDelegates_.end()) {
        configUpdatedDelegates_.erase(found);
    }
}

void PersistenceManager::handleConfigDatabaseUpdated() {
    write_system_log(LOG_NOTICE, "Config database updated");
    std::vector<std::shared_ptr<ConfigUpdatedDelegate>> subscribers;
    {
        const std::lock_guard lock(delegatesMutex_);
        subscribers = configUpdatedDelegates_;
    }
    // The list as it was when the notification began; changes count from the next one.
    for (const std::shared_ptr<ConfigUpdatedDelegate>& subscriber : subscribers) {
        subscriber->configUpdated();
    }
}

// Connections, transactions and row reading over SQLiteCpp. Every SQLite failure leaves this
// file as sqlquery::Error with SQLite's text (and the system's reason where an open was refused).
#include <sqlite3.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>
#include <string>
#include <thread>
#include <utility>

#include "platform/sqlquery/internal/own_files_vfs.h"
#include "platform/sqlquery/sqlquery.h"

namespace irvos::sqlquery {
namespace {

// SQLite's text, and where a statement could not open or write the database because the system
// refused to open a file beside it (a journal or write-ahead log that another account left, a
// folder this one may not write), that file and the system's reason: SQLite names neither.
std::string text_of(const SQLite::Exception& error) {
    const int code = error.getErrorCode() & 0xff;
    const internal::FailedOpen& failed = internal::last_failed_open();
    if ((code != SQLITE_CANTOPEN && code != SQLITE_READONLY) || failed.error == 0) {
        return error.what();
    }
    return std::string(error.what()) + ": " + failed.path + ": " + std::strerror(failed.error);
}

// Runs `work`, turning SQLiteCpp's exceptions into ours.
template <class F>
auto guarded(F&& work) -> decltype(work()) {
    internal::forget_open_error();
    try {
        return work();
    } catch (const Error&) {
        throw;
    } catch (const SQLite::Exception& error) {
        throw Error(text_of(error));
    } catch (const std::exception& error) {
        throw Error(error.what());
    }
}

void bind_all(SQLite::Statement& statement, const std::vector<Value>& values) {
    int index = 1;
    for (const Value& value : values) {
        std::visit(
            [&](const auto& v) {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, Blob>) {
                    // A zero-length blob still binds as a blob, not as NULL.
                    static const std::uint8_t kNothing = 0;
                    statement.bind(index, v.empty() ? &kNothing : v.data(), static_cast<int>(v.size()));
                } else {
                    statement.bind(index, v);
                }
            },
            value);
        ++index;
    }
}

// The text function's C entry: one text argument; NULL stays NULL.
void call_text_function(sqlite3_context* context, int count, sqlite3_value** arguments) {
    const auto function = reinterpret_cast<TextFunction::Function>(sqlite3_user_data(context));
    if (count != 1 || sqlite3_value_type(arguments[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(arguments[0]));
    const int bytes = sqlite3_value_bytes(arguments[0]);
    try {
        const std::string result = function(std::string_view(text != nullptr ? text : "", static_cast<size_t>(bytes)));
        sqlite3_result_text(context, result.data(), static_cast<int>(result.size()), SQLITE_TRANSIENT);
    } catch (const std::exception& error) {
        sqlite3_result_error(context, error.what(), -1);
    }
}

// The busy handler: sleeps in growing steps, as SQLite's own busy timeout does, and counts
// what it slept against the connection's whole budget rather than each statement's.
int wait_while_busy(void* budget, int attempt) {
    using namespace std::chrono_literals;
    static constexpr std::chrono::milliseconds kSteps[] = {1ms, 2ms, 5ms, 10ms, 15ms, 20ms,
                                                           25ms, 25ms, 25ms, 50ms, 50ms, 100ms};
    constexpr int kStepCount = static_cast<int>(std::size(kSteps));
    auto& left = *static_cast<std::chrono::nanoseconds*>(budget);
    if (left <= 0ns) {
        return 0;  // the statement fails: the database is locked
    }
    const std::chrono::nanoseconds step =
        std::min<std::chrono::nanoseconds>(attempt < kStepCount ? kSteps[attempt] : kSteps[kStepCount - 1], left);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(step);
    left -= std::max<std::chrono::nanoseconds>(step, std::chrono::steady_clock::now() - start);
    return 1;
}

}  // namespace

std::int64_t Row::get_integer(const std::string& column) const {
    return guarded([&] { return static_cast<std::int64_t>(statement_.getColumn(column.c_str()).getInt64()); });
}

double Row::get_real(const std::string& column) const {
    return guarded([&] { return statement_.getColumn(column.c_str()).getDouble(); });
}

std::string Row::get_text(const std::string& column) const {
    return guarded([&] {
        const SQLite::Column value = statement_.getColumn(column.c_str());
        const char* text = value.getText("");
        return std::string(text, static_cast<size_t>(value.getBytes()));
    });
}

Blob Row::get_blob(const std::string& column) const {
    return guarded([&] {
        const SQLite::Column value = statement_.getColumn(column.c_str());
        const auto* bytes = static_cast<const std::uint8_t*>(value.getBlob());
        const int size = value.getBytes();
        return bytes == nullptr || size <= 0 ? Blob{} : Blob(bytes, bytes + size);
    });
}

Transaction::Transaction(SQLite::Database& database)
    : transaction_(guarded(
          [&] { return std::make_unique<SQLite::Transaction>(database, SQLite::TransactionBehavior::IMMEDIATE); })) {}

Transaction::~Transaction() = default;  // SQLiteCpp rolls back what was not committed
Transaction::Transaction(Transaction&&) noexcept = default;

void Transaction::commit() {
    guarded([&] { transaction_->commit(); });
}

Connection::Connection(std::unique_ptr<std::chrono::nanoseconds> busy_left, std::unique_ptr<SQLite::Database> database)
    : busy_left_(std::move(busy_left)), database_(std::move(database)) {}
Connection::~Connection() = default;
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&& other) noexcept {
    // The database this one had closes while its busy budget still exists.
    database_ = std::move(other.database_);
    busy_left_ = std::move(other.busy_left_);
    return *this;
}

Connection Connection::open(const std::filesystem::path& path, Access access, std::chrono::milliseconds busy_timeout) {
    return guarded([&] {
        const int flags = access == Access::read_only ? SQLite::OPEN_READONLY : SQLite::OPEN_READWRITE;
        auto busy_left = std::make_unique<std::chrono::nanoseconds>(busy_timeout);
        const char* vfs = internal::own_files_vfs();
        internal::forget_open_error();
        std::unique_ptr<SQLite::Database> database;
        try {
            database = std::make_unique<SQLite::Database>(path.string().c_str(), flags, 0, vfs);
        } catch (const std::exception& error) {
            throw Error(error.what(), internal::last_failed_open().error);
        }
        internal::forget_open_error();  // a refusal that SQLite got over (read-only after read-write)
        sqlite3_busy_handler(database->getHandle(), &wait_while_busy, busy_left.get());
        if (access == Access::query_only) {
            database->exec("PRAGMA query_only = 1");
        }
        return Connection(std::move(busy_left), std::move(database));
    });
}

void Connection::define(const TextFunction& function) {
    guarded([&] {
        database_->createFunction(function.name().c_str(), 1, true, reinterpret_cast<void*>(function.function()),
                                  &call_text_function);
    });
}

std::int64_t Connection::execute(const Fragment& statement) {
    return guarded([&] {
        SQLite::Statement query(*database_, statement.sql);
        bind_all(query, statement.values);
        return static_cast<std::int64_t>(query.exec());
    });
}

void Connection::run(const CreateTable& statement) { execute(Fragment{statement.sql(), {}}); }

std::int64_t Connection::insert(const Table& table, const std::vector<Assignment>& assignments) {
    Fragment statement;
    std::string columns;
    std::string marks;
    for (const Assignment& assignment : assignments) {
        columns += (columns.empty() ? "" : ", ") + assignment.column;
        marks += marks.empty() ? "?" : ", ?";
        statement.values.push_back(assignment.value);
    }
    statement.sql = "INSERT INTO " + table.sql() + " (" + columns + ") VALUES (" + marks + ")";
    execute(statement);
    return guarded([&] { return static_cast<std::int64_t>(database_->getLastInsertRowid()); });
}

std::int64_t Connection::run(const Update& statement) { return execute(statement.build()); }

std::int64_t Connection::run(const Delete& statement) { return execute(statement.build()); }

void Connection::each(const Select& query, const std::function<void(const Row&)>& on_row) {
    guarded([&] {
        const Fragment statement = query.build();
        SQLite::Statement rows(*database_, statement.sql);
        bind_all(rows, statement.values);
        const Row row(rows);
        while (rows.executeStep()) {
            on_row(row);
        }
    });
}

bool Connection::first(Select query, const std::function<void(const Row&)>& on_row) {
    bool found = false;
    each(query.limit(1), [&](const Row& row) {
        found = true;
        on_row(row);
    });
    return found;
}

bool Connection::exists(const Select& query) {
    return guarded([&] {
        const Fragment inner = query.build();
        SQLite::Statement statement(*database_, "SELECT EXISTS (" + inner.sql + ")");
        bind_all(statement, inner.values);
        return statement.executeStep() && statement.getColumn(0).getInt64() != 0;
    });
}

Transaction Connection::begin_immediate() { return Transaction(*database_); }

std::string Connection::pragma(std::string_view statement) {
    return guarded([&] {
        SQLite::Statement query(*database_, "PRAGMA " + std::string(statement));
        if (!query.executeStep()) {
            return std::string();
        }
        return query.getColumn(0).getString();
    });
}

}  // namespace irvos::sqlquery
